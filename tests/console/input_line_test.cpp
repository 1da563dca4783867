/*
 * Checks how a typed line is edited and how a finished line becomes one item. The editor cases
 * feed keys in order through apply() on a fresh LineEditor and compare the text, the cursor and
 * the last outcome. The parser cases compare a whole line with the item it yields or with a
 * refusal. Both run from tables; the length limit has its own test because it needs a loop and
 * checks outcomes along the way.
 */
#include "console/input_line.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace dmm {
namespace {

struct ItemCase {
    std::string line;
    // nullopt means the line is refused, which is not the same as an empty item: an empty line
    // yields "", a lone comma yields nullopt.
    std::optional<std::string> item;
};

// Blanks around an item are cut, blanks inside quotes stay. A quote opens a quoted item only as
// the first non-blank character, so mid"quote keeps its quote. After the closing quote nothing but
// blanks may follow.
TEST(ParseInputItemTest, TakesTheOneItemOrRefusesTheLine) {
    const std::vector<ItemCase> cases{
        {"", ""},
        {"hello", "hello"},
        {"   leading", "leading"},
        {"trailing   ", "trailing"},
        {"  two words  ", "two words"},
        {"\"quoted, with comma\"", "quoted, with comma"},
        {"  \"  keeps blanks  \"", "  keeps blanks  "},
        {"\"unclosed, runs to the end ", "unclosed, runs to the end "},
        {"\"closed\"   ", "closed"},
        {"\"\"", ""},
        {"mid\"quote", "mid\"quote"},
        {"a,b", std::nullopt},
        {",", std::nullopt},
        {"a,", std::nullopt},
        {"\"a\"b", std::nullopt},
        {"\"a\",b", std::nullopt},
        {"\"a\" x", std::nullopt},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE("line [" + c.line + "]");
        EXPECT_EQ(parseInputItem(c.line), c.item);
    }
}

struct EditCase {
    const char* name;
    std::vector<std::string> keys;
    std::string text;
    std::size_t cursor;
    LineEditor::Outcome lastOutcome;

    // Names the case in test listings (the default would print its bytes).
    friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
};

// std::string's constructor from a string_view is explicit, so a view cannot stand directly in a
// braced key list. The copy goes by length and keeps zero bytes.
std::string s(std::string_view key) {
    return std::string(key);
}

class LineEditorTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditorTest, Edits) {
    const EditCase& c = GetParam();
    LineEditor editor;
    // Overwritten by each key, so a case checks the outcome of its last key alone.
    LineEditor::Outcome outcome = LineEditor::Outcome::ignored;
    for (const std::string& key : c.keys) {
        outcome = editor.apply(key);
    }
    EXPECT_EQ(editor.text(), c.text);
    EXPECT_EQ(editor.cursor(), c.cursor);
    EXPECT_EQ(outcome, c.lastOutcome);
}

using Outcome = LineEditor::Outcome;

// Typing overwrites until insert mode is switched on: after a, b, c and two lefts the cursor is at
// 1, so X replaces b and moves the cursor to 2. A cursor move that succeeds counts as edited, one
// stopped at an edge as ignored.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditorTest,
    ::testing::Values(
        EditCase{"Typing", {"a", "b", "c"}, "abc", 3, Outcome::edited},
        EditCase{"EnterEnds", {"a", "\r"}, "a", 1, Outcome::entered},
        EditCase{"BackspaceErasesBeforeTheCursor", {"a", "b", "c", "\b"}, "ab", 2, Outcome::edited},
        EditCase{
            "BackspaceAtTheStartDoesNothing", {"a", s(key::home), "\b"}, "a", 0, Outcome::ignored},
        EditCase{"LeftThenTypeOverwrites",
                 {"a", "b", "c", s(key::left), s(key::left), "X"},
                 "aXc",
                 2,
                 Outcome::edited},
        EditCase{"InsertModeInserts",
                 {"a", "c", s(key::left), s(key::insert), "b"},
                 "abc",
                 2,
                 Outcome::edited},
        EditCase{"InsertTogglesBack",
                 {"a", "c", s(key::left), s(key::insert), s(key::insert), "b"},
                 "ab",
                 2,
                 Outcome::edited},
        EditCase{"DeleteErasesAtTheCursor",
                 {"a", "b", "c", s(key::home), s(key::del)},
                 "bc",
                 0,
                 Outcome::edited},
        EditCase{"DeleteAtTheEndDoesNothing", {"a", s(key::del)}, "a", 1, Outcome::ignored},
        EditCase{"HomeAndEnd", {"a", "b", s(key::home), s(key::end)}, "ab", 2, Outcome::edited},
        EditCase{"RightStopsAtTheEnd", {"a", s(key::right)}, "a", 1, Outcome::ignored},
        EditCase{"LeftStopsAtTheStart", {s(key::left)}, "", 0, Outcome::ignored},
        EditCase{"EscErasesAll", {"a", "b", s(key::left), "\x1b"}, "", 0, Outcome::edited},
        EditCase{"CtrlCBreaks", {"a", "\x03"}, "a", 1, Outcome::broken},
        EditCase{"CtrlBreakBreaks", {"a", s(key::ctrlBreak)}, "a", 1, Outcome::broken},
        EditCase{"OtherControlsAndExtendedKeysAreIgnored",
                 {"a", "\t", "\x01", s(key::up), s(key::pageDown)},
                 "a",
                 1,
                 Outcome::ignored},
        EditCase{"HighCodesAreTyped", {"\x82", "\xff"}, "\x82\xff", 2, Outcome::edited}),
    [](const ::testing::TestParamInfo<EditCase>& param) { return param.param.name; });

TEST(LineEditorLimitTest, HoldsAtMost255CharactersAndRefusesOneMore) {
    LineEditor editor;
    for (std::size_t i = 0; i < LineEditor::maxLength; ++i) {
        ASSERT_EQ(editor.apply("x"), Outcome::edited);
    }
    EXPECT_EQ(editor.apply("y"), Outcome::refused);
    // The literal 255 pins the value of maxLength; the loop above would pass with another limit.
    EXPECT_EQ(editor.text(), std::string(255, 'x'));
    // Overwriting inside a full line still works; inserting does not.
    editor.apply(key::home);
    EXPECT_EQ(editor.apply("y"), Outcome::edited);
    editor.apply(key::insert);
    // The overwrite left 255 characters, so inserting z would make 256.
    EXPECT_EQ(editor.apply("z"), Outcome::refused);
    EXPECT_EQ(editor.text(), "y" + std::string(254, 'x'));
}

}  // namespace
}  // namespace dmm
