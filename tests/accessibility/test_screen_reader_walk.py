#!/usr/bin/python3
"""A screen reader's walk through an upgrade.

The tool runs on its own Xvfb display in simulator mode, with the desktop's
accessibility bus (at-spi2-core) of the D-Bus session this script runs in. The
test reads the tool's accessible tree as a screen reader does: it finds the
parts by role and name, checks that each says what it is, hears the status
line change when the simulated unit appears, presses the install button
through its accessible action and follows the progress bar to the end.

    dbus-run-session -- python3 test_screen_reader_walk.py TOOL SIMULATOR_SCRIPT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

# pyatspi calls functions its own library marks as deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")

TOOL = SIMULATOR = None
APP_NAME = "lumarex-upgrade-tool"
BUTTON_NAME = "5. Click to start upgrade"
NO_UNIT_START = "Note: Once the update is finished you need to connect Arc-31"
CONNECTED = "Connected to a Arc-31 with firmware version 2.3.1"
CONNECTED_NEW = "Connected to a Arc-31 with firmware version 2.4.0"
UPGRADING = "Upgrading firmware"
DONE = "Done. Disconnect USB cable."
TIMEOUT_S = 120


def wait_for(condition, what, timeout_s=TIMEOUT_S):
    """Runs the event loop until condition() holds; fails after timeout_s."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        if not context.iteration(False):
            time.sleep(0.02)
    raise AssertionError("gave up after %d s waiting for %s" % (timeout_s, what))


def walk(accessible):
    yield accessible
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def has_state(accessible, state):
    return accessible.getState().contains(state)


class Session:
    """Xvfb, the accessibility bus and the tool, ended in reverse order."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="screen-reader-walk-")
        self.processes = []
        self.env = dict(os.environ)
        for name in ("QT_SCALE_FACTOR", "QT_FONT_DPI", "QT_SCREEN_SCALE_FACTORS", "QT_LOGGING_RULES"):
            self.env.pop(name, None)
        self.env.update(
            TMPDIR=self.tmp,
            XDG_RUNTIME_DIR=self.tmp,
            DFU_SIMULATOR_STATE_DIR=os.path.join(self.tmp, "simulator"),
            DFU_SIMULATOR_FAST_PROGRESS="1",
            QT_QPA_PLATFORM="xcb",
            # Qt 5 sends its accessible tree only when a screen reader asks for
            # it, or when told to always do so.
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
        )

    def start_display(self):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-dpi", "96",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(server)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        os.environ["DISPLAY"] = self.env["DISPLAY"]

    def start_bus(self):
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    env=self.env, stderr=subprocess.DEVNULL)
        self.processes.append(launcher)
        # A tool that asks for the bus before the launcher owns its name makes
        # D-Bus start a second launcher, which loses the name and leaves the
        # tool without accessibility for good.
        wait_for(self.accessibility_bus_is_up, "the accessibility bus launcher")

    @staticmethod
    def accessibility_bus_is_up():
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner",
                                  GLib.Variant("(s)", ("org.a11y.Bus",)), GLib.VariantType("(b)"),
                                  Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def simulate(self, scenario):
        subprocess.run([SIMULATOR, "--dfu-util-command", "setup_prepared_config", scenario],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)

    def start_tool(self):
        self.stderr = open(os.path.join(self.tmp, "tool.stderr"), "w")
        self.tool = subprocess.Popen([TOOL, "-s"], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, cwd=self.tmp)
        self.processes.append(self.tool)

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, check=True, timeout=TIMEOUT_S,
                              capture_output=True, text=True).stdout

    def end(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class ScreenReaderWalk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        try:
            cls.session.start_display()
            cls.session.start_bus()
            cls.session.simulate("none")
            cls.session.start_tool()
            cls.app = wait_for(cls.find_application, "the tool on the accessibility bus")
            cls.frame = wait_for(lambda: cls.find(pyatspi.ROLE_FRAME, "Lumarex Firmware Upgrade Tool"),
                                 "the main window in the accessible tree")
        except BaseException:
            cls.session.end()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.end()

    @classmethod
    def find_application(cls):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.name == APP_NAME:
                return application
        return None

    @classmethod
    def find(cls, role, name=None, name_start=None):
        for accessible in walk(cls.app):
            if accessible.getRole() != role:
                continue
            if name is not None and accessible.name != name:
                continue
            if name_start is not None and not accessible.name.startswith(name_start):
                continue
            return accessible
        return None

    def test_1_every_part_says_what_it_is(self):
        parts = [child for child in walk(self.frame) if child is not self.frame]
        described = {(part.getRoleName(), part.name): part.description for part in parts
                     if has_state(part, pyatspi.STATE_SHOWING)}
        for (role, name), description in described.items():
            with self.subTest(role=role, name=name):
                self.assertTrue(name, "a %s without a name" % role)
                self.assertTrue(description, "%s %r has no description" % (role, name))

        labels = [name for (role, name) in described if role == "label"]
        for step in ("1. Disconnect power cable", "2. Wait at least 2 minutes", "4. Connect USB-cable"):
            self.assertIn(step, labels)
        self.assertEqual(described[("label", "1. Disconnect power cable")], "Step 1 of 5")

        # The picture and the ring are pictures, each described once.
        images = [part for part in parts if part.getRole() == pyatspi.ROLE_IMAGE]
        self.assertEqual(sorted(image.name for image in images),
                         ["Picture of the Arc-31's control panel", "Red ring: the button to hold"])
        self.assertIn("left continuous light button", next(
            image.description for image in images if image.name.startswith("Red ring")))

        status = self.find(pyatspi.ROLE_STATUS_BAR)
        self.assertIsNotNone(status, "no status bar")
        self.assertTrue(status.name.startswith(NO_UNIT_START), status.name)

        button = self.find(pyatspi.ROLE_PUSH_BUTTON, BUTTON_NAME)
        self.assertIsNotNone(button, "no push button named %r" % BUTTON_NAME)
        self.assertFalse(has_state(button, pyatspi.STATE_ENABLED), "enabled without a unit")
        self.assertTrue(has_state(button, pyatspi.STATE_FOCUSABLE))

        bar = self.find(pyatspi.ROLE_PROGRESS_BAR)
        self.assertIsNotNone(bar, "no progress bar")
        self.assertFalse(has_state(bar, pyatspi.STATE_SHOWING), "a progress bar before the upgrade")
        self.assertTrue(bar.description)

    def test_2_upgrade_through_the_accessible_tree(self):
        status = self.find(pyatspi.ROLE_STATUS_BAR)
        button = self.find(pyatspi.ROLE_PUSH_BUTTON, BUTTON_NAME)
        bar = self.find(pyatspi.ROLE_PROGRESS_BAR)
        announced = []

        def heard(event):
            if event.source in (status, bar):
                announced.append((event.source.getRoleName(), event.source.name))

        pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name")
        try:
            # Keyboard focus in the window, as a user's click or window manager gives it.
            window_id = self.session.xdotool("search", "--sync", "--onlyvisible", "--name",
                                             "^Lumarex Firmware Upgrade Tool$").split()[0]
            self.session.xdotool("windowfocus", "--sync", window_id)

            self.session.simulate("default")
            wait_for(lambda: status.name == CONNECTED, "the status line to name the connected unit")
            wait_for(lambda: ("status bar", CONNECTED) in announced, "the new status to be announced")
            wait_for(lambda: has_state(button, pyatspi.STATE_ENABLED), "the install button to be enabled")
            # Reachable from the keyboard: it takes the focus once it can be pressed.
            wait_for(lambda: has_state(button, pyatspi.STATE_FOCUSED), "the install button to have the focus")

            action = button.queryAction()
            names = [action.getName(index) for index in range(action.nActions)]
            self.assertIn("Press", names)
            self.assertTrue(action.doAction(names.index("Press")))

            wait_for(lambda: ("progress bar", UPGRADING) in announced, "the progress bar to announce the upgrade")
            wait_for(lambda: bar.name == DONE, "the progress bar to read %r" % DONE)
            self.assertTrue(has_state(bar, pyatspi.STATE_SHOWING))
            value = bar.queryValue()
            self.assertEqual(value.currentValue, value.maximumValue)
            self.assertIn(("progress bar", DONE), announced)
            wait_for(lambda: status.name == CONNECTED_NEW, "the status line to show the new version")
        finally:
            pyatspi.Registry.deregisterEventListener(heard, "object:property-change:accessible-name")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: %s TOOL SIMULATOR_SCRIPT [unittest options]" % sys.argv[0])
    TOOL, SIMULATOR = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
