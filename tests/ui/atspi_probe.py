#!/usr/bin/python3
"""What a screen reader hears of the desktop program, through AT-SPI.

Run inside its own session bus (dbus-run-session) with DISPLAY set: starts the program on the
virtual diskette given, presses READ through the button's accessible action, and prints what
the accessibility tree says of the Tracks pane (a progress bar), the Data pane and the lines
above the tracks, one "key=value" line each. Exits 1 when the program never shows up."""
import os
import subprocess
import sys
import time

import pyatspi


def find_app(name, seconds):
    until = time.time() + seconds
    while time.time() < until:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def walk(node, found):
    if node is None:
        return
    found.append(node)
    for child in node:
        walk(child, found)


def nodes(app):
    found = []
    walk(app, found)
    return found


def progress_bars(app):
    return [n for n in nodes(app) if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]


def value_of(node):
    try:
        return int(node.queryValue().currentValue)
    except NotImplementedError:
        return None


def press(app, name):
    for node in nodes(app):
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name:
            action = node.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("Press", "press", "click"):
                    action.doAction(i)
                    return True
            action.doAction(0)
            return True
    return False


def report(app):
    for bar in progress_bars(app):
        print("bar-name=" + bar.name)
        print("bar-value=%s" % value_of(bar))
        print("bar-max=%s" % int(bar.queryValue().maximumValue))
    for node in nodes(app):
        if node.name.startswith("Data"):
            print("data-name=" + node.name)
        if node.name.startswith("Diskette:"):
            print("label-line=" + node.name)


def main():
    program, image = sys.argv[1], sys.argv[2]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    child = subprocess.Popen([program, "--drive", "A=" + image, "A:"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = find_app("trelvan", 20)
        if app is None:
            print("error=the program did not appear on the accessibility bus")
            return 1
        time.sleep(0.5)
        report(app)
        print("pressed=%s" % press(app, "READ"))
        until = time.time() + 30
        while time.time() < until:
            bars = progress_bars(app)
            if bars and bars[0].name.endswith("Read") and value_of(bars[0]) == 100:
                break
            time.sleep(0.2)
        print("after=read")
        report(app)
        return 0
    finally:
        child.terminate()
        child.wait(5)


if __name__ == "__main__":
    sys.exit(main())
