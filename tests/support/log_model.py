"""The log's print channel in Python, for tests that compute DMM.PRN byte for byte.

The log channel has no line width; bytes of code 32 or more advance its 8-bit print position,
a CR sets it to 0, a comma moves to the next 14-position zone, and a line end is CR LF.
"""

COMMA, SEMICOLON, LINE_END = "comma", "semicolon", "lineEnd"
ZONE_WIDTH = 14


class LogChannel:
    """The log channel: no line width, an 8-bit print position that bytes of code 32 or more
    advance and a CR resets, 14-position zones, CR LF as line end."""

    def __init__(self):
        self.data = bytearray()
        self.position = 0

    def _put(self, data):
        for byte in data:
            self.data.append(byte)
            if byte == 13:
                self.position = 0
            elif byte >= 32:
                self.position = (self.position + 1) % 256

    def text(self, data, separator):
        self._put(data)
        if separator == COMMA:
            self._put(b" " * (ZONE_WIDTH - self.position % ZONE_WIDTH))
        elif separator == LINE_END:
            self._put(b"\r\n")


def expected_log(opening, replies, reason=None, closing=None):
    """DMM.PRN after the opening line (date, time), a record per reply and, for a run that
    reached its end, the stop mark, the reason and the closing line (date, time)."""
    channel = LogChannel()
    date, start_time = opening
    channel.text(b"", COMMA)
    channel.text(date, COMMA)
    channel.text(start_time, COMMA)
    channel.text(b"\r", COMMA)
    for count, reply in enumerate(replies, start=1):
        channel.text(f" {count} ".encode(), COMMA)
        channel.text(reply, COMMA)
    if reason is not None:
        channel.text(b"\r", COMMA)
        channel.text(reason, COMMA)
        closing_date, closing_time = closing
        channel.text(b"\r", COMMA)
        channel.text(closing_date, COMMA)
        channel.text(closing_time, LINE_END)
    return bytes(channel.data)
