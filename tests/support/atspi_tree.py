#!/usr/bin/python3
"""Reads one application's accessibility tree over the AT-SPI bus, as a screen reader does.

Usage: atspi_tree.py PID

Prints one JSON list of the objects of the application with process id PID, in tree order:
{"role", "name", "depth", "x", "y", "width", "height", "showing", "focused", "active", "selected"}, the
extents in screen coordinates, with "text" for text fields and "value" for sliders. Prints []
when the application is not (yet) on the bus; the caller polls.
"""
import json
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            # An application that left the bus while it was listed.
            continue
    return None


TEXT_ROLES = {"text", "entry", "password text"}
VALUE_ROLES = {"slider", "spin button", "scroll bar"}


def walk(acc, depth, out):
    try:
        state = acc.getState()
        entry = {"role": acc.getRoleName(), "name": acc.name or "", "depth": depth,
                 "showing": state.contains(pyatspi.STATE_SHOWING),
                 "focused": state.contains(pyatspi.STATE_FOCUSED),
                 "active": state.contains(pyatspi.STATE_ACTIVE),
                 "selected": state.contains(pyatspi.STATE_SELECTED),
                 "x": 0, "y": 0, "width": 0, "height": 0}
        try:
            box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            entry.update(x=box.x, y=box.y, width=box.width, height=box.height)
        except NotImplementedError:
            pass
        if entry["role"] in TEXT_ROLES:
            try:
                entry["text"] = acc.queryText().getText(0, -1)
            except NotImplementedError:
                pass
        elif entry["role"] in VALUE_ROLES:
            try:
                entry["value"] = acc.queryValue().currentValue
            except NotImplementedError:
                pass
        out.append(entry)
        count = acc.childCount
    except Exception:
        # Gone while being read (the window changes under us): what was read stands.
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)


def main():
    app = application(int(sys.argv[1]))
    nodes = []
    if app is not None:
        walk(app, 0, nodes)
    json.dump(nodes, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
