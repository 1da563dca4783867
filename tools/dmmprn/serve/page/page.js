// The page of dmmprn --serve: the run's status, a chart per unit and the summary, kept up to
// date from the server's event stream (/events). Every text that comes from the meter is put
// in as text (textContent), never as markup.
"use strict";

(function () {
    const byId = (id) => document.getElementById(id);
    const shown = {
        connection: byId("connection"),
        reply: byId("reply"),
        count: byId("count"),
        start: byId("start"),
        lastTime: byId("last-time"),
        runState: byId("run-state"),
        pointer: byId("pointer"),
        chart: byId("chart"),
        summary: byId("summary"),
    };

    // The library's own legend writes markup with inline styles, which the page's policy
    // refuses; the value under the pointer is shown as text instead.
    Dygraph.PLUGINS = Dygraph.PLUGINS.filter((plugin) => plugin !== Dygraph.Plugins.Legend);

    // The run as the stream has told it so far.
    let run = null;
    let state = null;
    let readings = [];      // by reading number: the reading's JSON object
    let panels = new Map(); // base unit -> {rows, graph, element, points}
    let drawPending = false;

    function setText(element, text) {
        if (element.textContent !== text) {
            element.textContent = text;
        }
    }

    function timeText(iso) {
        return iso ? iso.replace("T", " ") : "-";
    }

    function resetRun(newRun) {
        run = newRun;
        readings = [];
        for (const panel of panels.values()) {
            panel.graph.destroy();
        }
        panels = new Map();
        shown.chart.replaceChildren();
        setText(shown.pointer, "\u00a0");
    }

    function describeRun(current) {
        if (!current || current.run === null || current.run === undefined) {
            return "waiting for the log";
        }
        if (current.ending === "closed") {
            const reason = current.stop_reason ? ": " + current.stop_reason : "";
            const at = current.end_time ? " at " + timeText(current.end_time) : "";
            return "stopped" + at + reason;
        }
        if (current.ending === "cut short") {
            return "cut short: it ended without its closing line";
        }
        return "going";
    }

    function showStatus() {
        const last = state && state.last ? state.last : null;
        setText(shown.reply, last ? last.reply : "\u00a0");
        setText(shown.count, String(state ? state.readings : 0));
        setText(shown.start, run ? timeText(run) : "-");
        setText(shown.lastTime, last ? timeText(last.estimated_time) : "-");
        setText(shown.runState, describeRun(state));
    }

    function pointerText(number) {
        const reading = readings[number];
        if (!reading) {
            return "\u00a0";
        }
        const value = reading.value === null ? reading.status : reading.value + " " + reading.unit;
        return "reading " + number + "  " + timeText(reading.estimated_time) + "  " + value +
            "  (" + reading.reply + ")";
    }

    function newPanel(unit) {
        const element = document.createElement("div");
        element.className = "panel";
        const title = document.createElement("p");
        title.className = "panel-title";
        title.textContent = unit === "" ? "(no unit)" : unit;
        const area = document.createElement("div");
        area.className = "panel-chart";
        element.append(title, area);
        shown.chart.append(element);
        return {rows: [], graph: null, area: area, unit: unit, points: 0, drawn: 0};
    }

    function drawPanel(panel) {
        if (panel.drawn === panel.rows.length) {
            return;
        }
        panel.drawn = panel.rows.length;
        if (panel.graph === null) {
            panel.graph = new Dygraph(panel.area, panel.rows, {
                labels: ["reading", panel.unit === "" ? "value" : panel.unit],
                legend: "never",
                connectSeparatedPoints: false,
                xlabel: "reading",
                ylabel: panel.unit,
                highlightCallback: (event, x) => setText(shown.pointer, pointerText(x)),
                unhighlightCallback: () => setText(shown.pointer, "\u00a0"),
                drawCallback: (graph) => {
                    panel.area.dataset.zoomed = String(graph.isZoomed("x"));
                    panel.area.dataset.range = graph.xAxisRange().join(" ");
                },
            });
        } else {
            panel.graph.updateOptions({file: panel.rows});
        }
    }

    function draw() {
        if (!drawPending) {
            return;
        }
        drawPending = false;
        showStatus();
        let points = 0;
        for (const panel of panels.values()) {
            drawPanel(panel);
            points += panel.points;
        }
        shown.chart.dataset.points = String(points);
        shown.chart.dataset.readings = String(readings.length === 0 ? 0 : readings.length - 1);
    }

    function drawSoon() {
        if (!drawPending) {
            drawPending = true;
            window.requestAnimationFrame(draw);
            window.setTimeout(draw, 200);
        }
    }

    // Every panel gets a row for every reading from its first on, so that an overload, a
    // blank or a reading in another unit leaves a gap.
    function addReading(reading) {
        readings[reading.reading] = reading;
        const unit = reading.base_unit === null ? null : reading.base_unit;
        if (unit !== null && !panels.has(unit)) {
            panels.set(unit, newPanel(unit));
        }
        for (const [panelUnit, panel] of panels) {
            const value = panelUnit === unit ? reading.base_value : null;
            panel.rows.push([reading.reading, value]);
            if (value !== null) {
                panel.points += 1;
            }
        }
    }

    let summaryAsked = 0;
    let summaryTimer = null;
    function askSummary() {
        const wait = summaryAsked + 1000 - Date.now();
        if (wait > 0) {
            if (summaryTimer === null) {
                summaryTimer = window.setTimeout(() => {
                    summaryTimer = null;
                    askSummary();
                }, wait);
            }
            return;
        }
        summaryAsked = Date.now();
        fetch("/summary", {cache: "no-store"})
            .then((response) => response.ok ? response.text() : "")
            .then((text) => setText(shown.summary, text))
            .catch(() => {});
    }

    function takeState(text) {
        state = JSON.parse(text);
        drawSoon();
        askSummary();
    }

    const events = new EventSource("/events");
    events.addEventListener("open", () => {
        setText(shown.connection, "live");
        shown.connection.classList.add("live");
    });
    events.addEventListener("error", () => {
        setText(shown.connection, "connection lost: trying again");
        shown.connection.classList.remove("live");
    });
    events.addEventListener("run", (event) => {
        const opening = JSON.parse(event.data);
        resetRun(opening.run);
        takeState(event.data);
    });
    events.addEventListener("reading", (event) => {
        addReading(JSON.parse(event.data));
        drawSoon();
    });
    events.addEventListener("end", (event) => takeState(event.data));
    events.addEventListener("state", (event) => takeState(event.data));
})();
