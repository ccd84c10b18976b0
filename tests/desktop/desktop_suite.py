#!/usr/bin/python3
"""The real executable on a real desktop session, met as a user meets it.

Runs inside scripts/desktop-session (Xvfb, openbox, a session D-Bus and the accessibility bus).
Mouse and keyboard go through xdotool; windows, message boxes, controls and the grid are read
through AT-SPI; outer geometry comes from the window manager's frame extents; the vault is read
back with the sqlcipher shell.

    desktop_suite.py BUILD_DIR CASE     runs one case in a folder of its own
    desktop_suite.py --installed CASE   runs a case on the program the package installed, for
                                        the user running it (tests/installed_package.sh)
    desktop_suite.py --list             names the cases

A case whose name ends in _wayland runs the program natively on a Wayland compositor of its own
(a headless sway), typing through its virtual keyboard (wtype) instead of xdotool.

Each case has its own copy of the program and vault and its own time limit; when it ends, for
good or ill, it kills only the program it started.
"""

import csv
import io
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Debian 12's bindings mark the interface getters deprecated; they are what it offers.
warnings.filterwarnings("ignore", category=DeprecationWarning)

KEY = "864209753kqp"
PASSWORD = "pw 1"
# The forms' outer sizes: frame and caption included.
OUTER = {"设置密码": (323, 251), "登陆": (200, 155), "Quorvel": (763, 555)}
ACCOUNTS = [
    ("京东商城", "zhang.san", "购物账号", "https://www.jd.com", "Jd#2024", "zs@example.com",
     "北京", None, None),
    ("GitHub", "octo-cat", "code hosting", "https://github.com", "gh-pass-1",
     "octo@example.com", "blue", "green", "red"),
    ("中国银行", "6222 0000", "工资卡 😀", "https://www.boc.cn", "886655", None, "上海", None,
     None),
]
COLUMNS = "网站名, 账号, 备注, 网址, 密码, 邮箱账号, 密保1, 密保2, 密保3"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=10.0):
    """Polls probe() until it returns something true; pumps AT-SPI events meanwhile."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        pump(0.05)


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


# --- the vault, through the sqlcipher shell ---------------------------------------------------

def sql(vault, statements):
    script = (f"PRAGMA key = '{KEY}';\nPRAGMA cipher_page_size = 4096;\nPRAGMA kdf_iter = 64000;\n"
              f".mode list\n.separator \"\x1f\" \"\x1e\"\n.nullvalue '<NULL>'\n{statements}\n")
    done = subprocess.run(["sqlcipher", vault], input=script, capture_output=True, text=True,
                          timeout=30, check=False)
    check(done.returncode == 0 and "Error" not in done.stderr, f"sqlcipher: {done.stderr}")
    out = done.stdout
    if out.startswith("ok\x1e"):  # PRAGMA key answers "ok" on newer shells
        out = out[3:]
    return [row.split("\x1f") for row in out.split("\x1e") if row.strip("\n")]


def quote(text):
    return "NULL" if text is None else "'" + text.replace("'", "''") + "'"


# --- X11 from outside: what the window manager made of the windows ---------------------------

def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=10,
                          check=False).stdout


def x_window(title):
    ids = x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").split()
    return ids[0] if ids else None


def outer_geometry(wid):
    """(left, top, width, height) of the window with its frame, as the window manager has it."""
    info = x("xwininfo", "-id", wid)
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    left, top = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
    width, height = int(values["Width"]), int(values["Height"])
    extents = x("xprop", "-id", wid, "_NET_FRAME_EXTENTS").partition("=")[2]
    fl, fr, ft, fb = (int(v) for v in extents.split(",")) if extents.strip() else (0, 0, 0, 0)
    return left - fl, top - ft, width + fl + fr, height + ft + fb, (fl, fr, ft, fb)


def screen_size():
    info = x("xwininfo", "-root")
    values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


def check_outer_geometry(title):
    wid = wait_for(f"window {title}", lambda: x_window(title))
    want_w, want_h = OUTER[title]

    def settled():
        left, top, width, height, frame = outer_geometry(wid)
        return (left, top, width, height, frame) if frame != (0, 0, 0, 0) else None

    left, top, width, height, frame = wait_for(f"the frame of {title}", settled)
    check((width, height) == (want_w, want_h),
          f"{title}: outer size {width}x{height} with frame {frame}, want {want_w}x{want_h}")
    sw, sh = screen_size()
    want_left, want_top = (sw - want_w) // 2, (sh - want_h) // 2
    check(abs(left - want_left) <= 1 and abs(top - want_top) <= 1,
          f"{title}: outer frame at {left},{top}, want centred at {want_left},{want_top}")
    # Fixed size, no maximise box; a minimise box only on the account manager.
    hints = x("xprop", "-id", wid, "WM_NORMAL_HINTS")
    check("program specified minimum size" in hints and "program specified maximum size" in hints,
          f"{title}: not fixed in size: {hints}")
    minimum = hints.split("minimum size:")[1].split("\n")[0].strip()
    maximum = hints.split("maximum size:")[1].split("\n")[0].strip()
    check(minimum == maximum, f"{title}: min {minimum} != max {maximum}")
    actions = x("xprop", "-id", wid, "_NET_WM_ALLOWED_ACTIONS")
    check("MAXIMIZE" not in actions and "_NET_WM_ACTION_RESIZE" not in actions,
          f"{title}: can be maximised or resized: {actions}")
    motif = x("xprop", "-id", wid, "_MOTIF_WM_HINTS").partition("=")[2].split(",")
    decorations = int(motif[2], 0) if len(motif) > 2 else 0
    check(not decorations & 0x40, f"{title}: has a maximise box")
    check(bool(decorations & 0x20) == (title == "Quorvel"),
          f"{title}: minimise box {'missing' if title == 'Quorvel' else 'present'}")
    return wid, (left, top, width, height)


# --- the program, as a process -----------------------------------------------------------------

class Program:
    def __init__(self, build, folder):
        self.folder = folder
        self.exe = os.path.join(folder, "quorvel")
        self.vault = os.path.join(folder, "qv.mdb")
        self.qvault = os.path.join(build, "tools", "qvault")
        shutil.copy2(os.path.join(build, "quorvel"), self.exe)
        subprocess.run([self.qvault, "init", self.vault], check=True, capture_output=True,
                       timeout=30)
        self.process = None

    def start(self, env=None):
        # Its own process group: a hang kills the program and nothing else.
        self.process = subprocess.Popen(self.command(), cwd="/", start_new_session=True, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def command(self):
        return [self.exe]

    def exit_code(self, timeout=10):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")

    def kill(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class InstalledProgram(Program):
    """The program the package installed, started as the menu starts it: by the Exec line of its
    desktop entry. Its vault is the one in the user's data folder."""

    ENTRY = "/usr/share/applications/org.quorvel.Quorvel.desktop"

    def __init__(self):  # pylint: disable=super-init-not-called
        data = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
        self.folder = os.path.join(data, "quorvel")
        self.vault = os.path.join(self.folder, "qv.mdb")
        self.process = None

    def command(self):
        with open(self.ENTRY, encoding="utf-8") as entry:
            line = next(l for l in entry if l.startswith("Exec="))
        # Field codes (%f, %u, ...) stand for what the menu passes; it passes nothing here.
        return [w for w in shlex.split(line[len("Exec="):].strip()) if not w.startswith("%")]


# --- the keyboard: xdotool on X11, the compositor's virtual keyboard (wtype) on Wayland --------

class Seat:
    wayland_env = None  # the environment of the Wayland session while a case uses one


def type_text(text):
    if Seat.wayland_env:
        # A new virtual keyboard's first keys can arrive before the window has its key map.
        subprocess.run(["wtype", "-s", "300", "-d", "30", text], env=Seat.wayland_env, check=True,
                       timeout=30)
    else:
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)
    pump(0.1)


def key(*keys):
    if Seat.wayland_env:
        for combination in keys:
            *modifiers, name = combination.split("+")
            command = ["wtype", "-s", "300"]
            for modifier in modifiers:
                command += ["-M", modifier]
            command += ["-k", name]
            for modifier in modifiers:
                command += ["-m", modifier]
            subprocess.run(command, env=Seat.wayland_env, check=True, timeout=30)
    else:
        subprocess.run(["xdotool", "key", "--delay", "50", *keys], check=True, timeout=30)
    pump(0.2)


class Sway:
    """A headless Wayland compositor of the case's own, with one output and no X server beside
    it, so that whatever shows a window there is a native Wayland client. sway refuses to run as
    root, so under root it runs as nobody; root still reaches its sockets."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qv-sway-")
        command = ["env", "-i", f"XDG_RUNTIME_DIR={self.dir}", f"HOME={self.dir}",
                   "WLR_BACKENDS=headless", "WLR_HEADLESS_OUTPUTS=1", "WLR_LIBINPUT_NO_DEVICES=1",
                   "WLR_RENDERER=pixman", "sway", "-c", "/dev/null"]
        if os.geteuid() == 0:
            os.chown(self.dir, 65534, 65534)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

        def sockets():
            names = os.listdir(self.dir)
            display = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            return (display[0], ipc[0]) if display and ipc else None
        display, ipc = wait_for("sway's sockets", sockets)
        self.ipc = os.path.join(self.dir, ipc)
        # A Wayland session as a login manager sets it up: no X display at all.
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(XDG_RUNTIME_DIR=self.dir, WAYLAND_DISPLAY=display,
                        XDG_SESSION_TYPE="wayland")

    def windows(self):
        """(title, app_id, shell) of every window the compositor manages."""
        tree = json.loads(subprocess.run(["swaymsg", "-s", self.ipc, "-t", "get_tree", "-r"],
                                         capture_output=True, text=True, timeout=10,
                                         check=True).stdout)
        found, stack = [], [tree]
        while stack:
            node = stack.pop()
            if node.get("pid"):
                found.append((node.get("name"), node.get("app_id"), node.get("shell")))
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the program through AT-SPI ----------------------------------------------------------------

def app_of(program):
    def find():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app and app.get_process_id() == program.process.pid:
                    return app
            except GLib.Error:
                continue
        return None
    return wait_for("the program on the accessibility bus", find)


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find_all(node, role=None, name=None, depth=6):
    found = []
    for child in children(node):
        if (role is None or child.get_role_name() == role) and \
                (name is None or child.get_name() == name):
            found.append(child)
        if depth > 1 and child.get_role_name() != "table":  # cells are read by table calls
            found.extend(find_all(child, role, name, depth - 1))
    return found


def top_window(app, title):
    def find():
        for child in children(app):
            if child.get_name() == title and child.get_state_set().contains(
                    Atspi.StateType.SHOWING):
                return child
        return None
    return wait_for(f"accessible window {title}", find)


def gone(app, title, timeout=10.0):
    def probe():
        try:
            return all(c.get_name() != title or not c.get_state_set().contains(
                Atspi.StateType.SHOWING) for c in children(app))
        except GLib.Error:
            return True
    wait_for(f"{title} to go", probe, timeout)


def message_box(app, title, text):
    box = top_window(app, title)
    labels = [l.get_name() for l in find_all(box, "label")]
    check(text in labels, f"box {title!r} says {labels}, want {text!r}")
    return box


def text_of(node):
    t = node.get_text_iface()
    return t.get_text(0, t.get_character_count()) if t else node.get_name()


def edit_box(window, label):
    boxes = [n for n in find_all(window) if n.get_role_name() in ("text", "entry")
             and n.get_name() == label]
    check(len(boxes) == 1, f"{len(boxes)} edit boxes named {label!r}")
    return boxes[0]


def centre(node):
    r = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return r.x + r.width // 2, r.y + r.height // 2


def click(node):
    cx, cy = centre(node)
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], check=True,
                   timeout=10)
    pump(0.2)


def table_of(window):
    tables = find_all(window, "table")
    check(len(tables) == 1, f"{len(tables)} tables in the account manager")
    return tables[0]


def table_rows(table):
    t = table.get_table_iface()
    return [[t.get_accessible_at(r, c).get_name() for c in range(t.get_n_columns())]
            for r in range(t.get_n_rows())]


def close_box(wid):
    """Clicks the close button at the right end of the caption, as a user would."""
    left, top, width, _, frame = outer_geometry(wid)
    subprocess.run(["xdotool", "mousemove", str(left + width - frame[1] - 10),
                    str(top + frame[2] // 2), "click", "1"], check=True, timeout=10)


class Events:
    """AT-SPI events as a screen reader hears them."""

    def __init__(self, *kinds):
        self.seen = []
        self.listener = Atspi.EventListener.new(self._hear)
        for kind in kinds:
            self.listener.register(kind)

    def _hear(self, event):
        try:
            self.seen.append((event.type, event.source.get_role_name(), event.source.get_name(),
                              event.detail1))
        except GLib.Error:
            pass

    def wait(self, what, predicate, timeout=10.0):
        return wait_for(what, lambda: [e for e in self.seen if predicate(e)], timeout)


# --- the cases ----------------------------------------------------------------------------------

def launch(program):
    program.start()
    return app_of(program)


def store_password(program, password=PASSWORD):
    sql(program.vault, f"insert into 密码 values ({quote(password)});")


def store_accounts(program, accounts=ACCOUNTS):
    values = ",\n".join("(" + ", ".join(quote(v) for v in a) + ")" for a in accounts)
    sql(program.vault, f"insert into qvacct ({COLUMNS}) values {values};")


def qvault(program, *args, password=PASSWORD):
    """Runs the vault tool on the program's vault, the master password on its standard input."""
    done = subprocess.run([program.qvault, *args, program.vault], input=password + "\n",
                          capture_output=True, text=True, timeout=60, check=False)
    check(done.returncode == 0, f"qvault {' '.join(args)}: {done.stderr}")
    return done.stdout


def protect(program):
    """Keys the vault with its master password, as qvault protect does."""
    qvault(program, "protect")
    done = subprocess.run(["sqlcipher", program.vault], capture_output=True, text=True,
                          timeout=30, check=False,
                          input=f"PRAGMA key = '{KEY}';\nselect count(*) from qvacct;\n")
    check("not a database" in done.stderr, "the protected vault opens with the database key")


def exported(program):
    """The protected vault's accounts, read back through qvault export."""
    return list(csv.reader(io.StringIO(qvault(program, "export"))))[1:]


def log_in(program, app):
    top_window(app, "登陆")
    type_text(PASSWORD)
    key("Return")
    message_box(app, "信息：", "欢迎使用")
    key("Return")
    return top_window(app, "Quorvel")


def logged_in_with_accounts(program, protected=False):
    """The password stored and ACCOUNTS in the vault (made protected when asked), the program
    started and logged in. Returns the manager's window."""
    store_password(program)
    store_accounts(program)
    if protected:
        protect(program)
    return log_in(program, launch(program))


def refused_then_logged_in(program, app):
    """In the login: a wrong password is refused with its box, which Return closes; the right
    one, typed over it, opens the manager. Returns the manager's window."""
    type_text("PW 1")
    key("Return")
    message_box(app, "重新输入", "密码错误")
    key("Return")
    gone(app, "重新输入")
    key("ctrl+a")
    manager = log_in(program, app)
    gone(app, "登陆")
    return manager


def case_first_run(program):
    """An empty vault: the password is chosen, stored, and the login follows; Esc ends it."""
    app = launch(program)
    window = top_window(app, "设置密码")
    check(window.get_role_name() == "frame", f"window role {window.get_role_name()}")
    check_outer_geometry("设置密码")
    first, second = edit_box(window, "密码："), edit_box(window, "重复：")
    check(first.get_state_set().contains(Atspi.StateType.FOCUSED), "caret not in 密码：")
    type_text(PASSWORD)
    key("Tab")
    check(second.get_state_set().contains(Atspi.StateType.FOCUSED), "Tab did not reach 重复：")
    type_text("other")
    key("Return")
    message_box(app, "重新输入", "两次密码不一样")
    key("Return")
    key("ctrl+a")
    type_text(PASSWORD)
    key("Return")
    message_box(app, "设置成功，请牢记", "成功设置密码")
    check(sql(program.vault, "select 密码1 from 密码;") == [[PASSWORD]], "password not stored")
    key("Return")
    login = top_window(app, "登陆")
    gone(app, "设置密码")
    check_outer_geometry("登陆")
    edit_box(login, "请输入第一次设置的密码")
    key("Escape")
    check(program.exit_code() == 0, "Esc in the last window did not end with 0")


def case_login(program):
    """A stored password: a wrong one is refused, the right one opens the manager; the close
    box ends the program with 0."""
    store_password(program)
    app = launch(program)
    top_window(app, "登陆")
    manager = refused_then_logged_in(program, app)
    wid, _ = check_outer_geometry("Quorvel")
    labels = ["网站名：", "编号：", "账户：", "密码：", "网址：", "邮箱账号：", "备注：", "密保1：",
              "密保2：", "密保3："]
    for label in labels:
        # The search bar's box and the record's site-name box share their label's text.
        boxes = [n for n in find_all(manager) if n.get_role_name() in ("text", "entry")
                 and n.get_name() == label]
        check(len(boxes) == (2 if label == "网站名：" else 1), f"boxes named {label}: {len(boxes)}")
    unnamed = [n for n in find_all(manager) if n.get_role_name() in ("text", "entry")
               and not n.get_name()]
    check(not unnamed, f"{len(unnamed)} edit boxes without a name")
    close_box(wid)
    check(program.exit_code() == 0, "the close box did not end with 0")


def case_list_and_search(program):
    """The grid lists every account for assistive technology; search, clear and load all."""
    manager = logged_in_with_accounts(program)
    table = table_of(manager)
    rows = table_rows(table)
    numbers = [r[0] for r in sql(program.vault, "select 编号 from qvacct;")]
    check(len(rows) == 4 and all(len(r) == 4 for r in rows), f"grid {rows}")
    check(rows[0] == ["编号", "    网站名", "账号", "   备注"], f"header row {rows[0]}")
    for i, account in enumerate(ACCOUNTS, start=1):
        check(rows[i][0] == numbers[i - 1] and rows[i][1] == account[0],
              f"row {i} reads {rows[i]}, want {numbers[i - 1]} {account[0]}")
    t = table.get_table_iface()
    check(t.get_column_header(1).get_name() == rows[0][1], "column header is not row 0")
    check(t.get_row_header(2).get_name() == rows[2][0], "row header is not column 0")
    header_role = t.get_accessible_at(0, 1).get_role_name()
    check(header_role in ("column header", "table column header"), f"row 0 is a {header_role}")
    row_header_role = t.get_accessible_at(1, 0).get_role_name()
    check(row_header_role in ("row header", "table row header"), f"column 0 is a {row_header_role}")

    click(detail(manager, "网站名："))
    type_text("Hub")
    click(find_all(manager, "push button", "查询")[0])
    wait_for("search result", lambda: t.get_n_rows() == 2)
    check(table_rows(table)[1][1] == "GitHub", f"search found {table_rows(table)}")
    click(find_all(manager, "push button", "清除")[0])
    wait_for("an empty list", lambda: t.get_n_rows() == 1)
    click(find_all(manager, "push button", "读取全部")[0])
    wait_for("all accounts", lambda: t.get_n_rows() == 4)
    key("Escape")
    check(program.exit_code() == 0, "Esc did not end with 0")


def detail(manager, label, second=False):
    boxes = [n for n in find_all(manager) if n.get_name() == label
             and n.get_role_name() in ("text", "entry")]
    # Two boxes are named "网站名：": the search bar's at the top, the record's below the grid.
    boxes.sort(key=lambda n: centre(n)[1])
    return boxes[-1] if second else boxes[0]


def case_select_and_edit(program):
    """Selecting by mouse and keys shows the record and is heard; save, add and delete reach
    the vault; a line break typed with Shift+Enter is stored as a line feed."""
    manager = logged_in_with_accounts(program)
    table = table_of(manager)
    t = table.get_table_iface()
    events = Events("focus:", "object:state-changed:focused")

    click(t.get_accessible_at(2, 2))
    account = detail(manager, "账户：")
    wait_for("the record's account", lambda: text_of(account) == ACCOUNTS[1][1])
    check(text_of(detail(manager, "网站名：", second=True)) == "GitHub", "site name not shown")
    check(text_of(detail(manager, "密保3：")) == "red", "third answer not shown")
    events.wait("the clicked cell heard as focused",
                lambda e: e[1] == "table cell" and e[2] == ACCOUNTS[1][1] and e[3] == 1)
    key("Down")
    wait_for("the next record", lambda: text_of(account) == ACCOUNTS[2][1])
    events.wait("the cell reached by keys heard as focused",
                lambda e: e[1] == "table cell" and e[2] == ACCOUNTS[2][1] and e[3] == 1)
    number = text_of(detail(manager, "编号："))

    # Save: a new account name and a two-line note.
    click(account)
    key("ctrl+a")
    type_text("new-account")
    note = detail(manager, "备注：")
    click(note)
    key("ctrl+End")
    key("shift+Return")
    type_text("second line")
    click(find_all(manager, "push button", "保存")[0])
    stored = wait_for("the save in the vault", lambda: [r for r in sql(
        program.vault, f"select 账号, 备注 from qvacct where 编号={number};")
        if r[0] == "new-account"])
    check(stored[0][1] == ACCOUNTS[2][2] + "\nsecond line", f"note stored as {stored[0][1]!r}")
    wait_for("the list reloaded", lambda: t.get_accessible_at(3, 2).get_name() == "new-account")

    # Add, then delete what was added.
    click(find_all(manager, "push button", "添加")[0])
    wait_for("the added row", lambda: t.get_n_rows() == 5)
    check(len(sql(program.vault, "select 编号 from qvacct;")) == 4, "add did not reach the vault")
    click(t.get_accessible_at(4, 1))
    click(find_all(manager, "push button", "删除")[0])
    wait_for("the row deleted", lambda: t.get_n_rows() == 4)
    check(len(sql(program.vault, "select 编号 from qvacct;")) == 3, "delete did not reach it")
    key("Escape")
    check(program.exit_code() == 0, "Esc did not end with 0")


def case_protected_login(program):
    """A protected vault: the login comes straight away; a wrong password is refused, the right
    one opens the manager with every account; Esc in the login ends the program with 0."""
    store_password(program)
    store_accounts(program)
    protect(program)
    app = launch(program)
    top_window(app, "登陆")
    gone(app, "设置密码")
    check_outer_geometry("登陆")
    manager = refused_then_logged_in(program, app)
    table = table_of(manager)
    rows = table_rows(table)
    check([r[1] for r in rows[1:]] == [a[0] for a in ACCOUNTS], f"grid {rows}")
    key("Escape")
    check(program.exit_code() == 0, "Esc did not end with 0")

    app = launch(program)
    top_window(app, "登陆")
    key("Escape")
    check(program.exit_code() == 0, "Esc in the login did not end with 0")


def case_protected_edit(program):
    """An account edited and saved in a protected vault reaches the file, which stays
    protected."""
    manager = logged_in_with_accounts(program, protected=True)
    table = table_of(manager)
    t = table.get_table_iface()
    click(t.get_accessible_at(2, 2))
    account = detail(manager, "账户：")
    wait_for("the record's account", lambda: text_of(account) == ACCOUNTS[1][1])
    number = text_of(detail(manager, "编号："))
    click(account)
    key("ctrl+a")
    type_text("new-account")
    click(find_all(manager, "push button", "保存")[0])
    wait_for("the list reloaded", lambda: t.get_accessible_at(2, 2).get_name() == "new-account")
    key("Escape")
    check(program.exit_code() == 0, "Esc did not end with 0")
    saved = [r for r in exported(program) if r[0] == number]
    check(saved and saved[0][2] == "new-account", f"the vault holds {saved}")
    protect_check = subprocess.run(["sqlcipher", program.vault], capture_output=True, text=True,
                                   timeout=30, check=False,
                                   input=f"PRAGMA key = '{KEY}';\nselect count(*) from qvacct;\n")
    check("not a database" in protect_check.stderr, "the saved vault is no longer protected")


def case_frame_change(program):
    """The window manager changes its frame (another theme): the window keeps its outer size and
    stays centred."""
    app = launch(program)
    top_window(app, "设置密码")
    wid, _ = check_outer_geometry("设置密码")
    config = os.environ["QV_OPENBOX_CONFIG"]
    for theme in ("Onyx", "Bear2"):  # a thicker border; a taller caption
        with open(config, encoding="utf-8") as f:
            text = f.read()
        head, _, rest = text.partition("<theme>")
        rest = rest.split("</name>", 1)[1]
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"{head}<theme>\n  <name>{theme}</name>{rest}")
        before = outer_geometry(wid)[4]
        subprocess.run(["openbox", "--reconfigure"], check=True, timeout=10)
        wait_for(f"the {theme} frame", lambda: outer_geometry(wid)[4] != before)
        # The window follows the new frame; its outer size is checked once it has settled.
        wait_for(f"the window to fit the {theme} frame",
                 lambda: outer_geometry(wid)[2:4] == OUTER["设置密码"], timeout=5)
        check_outer_geometry("设置密码")
    key("Escape")
    check(program.exit_code() == 0, "Esc did not end with 0")


def case_first_run_wayland(program):
    """The first run and the login on a Wayland compositor: the program is its native client
    (there is no X server to fall back on), named after its desktop entry, and the gate works
    as on X11."""
    sway = Sway()
    try:
        Seat.wayland_env = sway.env
        program.start(sway.env)
        app = app_of(program)
        window = top_window(app, "设置密码")
        shown = wait_for("the window at the compositor",
                         lambda: [w for w in sway.windows() if w[0] == "设置密码"])
        check(shown[0][1:] == ("org.quorvel.Quorvel", "xdg_shell"),
              f"the compositor manages {shown}")
        first = edit_box(window, "密码：")
        wait_for("the caret in 密码：",
                 lambda: first.get_state_set().contains(Atspi.StateType.FOCUSED))
        set_password(app)
        check(sql(program.vault, "select 密码1 from 密码;") == [[PASSWORD]], "password not stored")
        key("Return")
        gone(app, "设置密码")
        log_in(program, app)
        wait_for("the account manager at the compositor",
                 lambda: [w for w in sway.windows() if w[0] == "Quorvel"])
        key("Escape")
        check(program.exit_code() == 0, "Esc in the last window did not end with 0")
    finally:
        Seat.wayland_env = None
        sway.stop()


def set_password(app):
    """In the set-password window, its first box focused: PASSWORD typed in both boxes is
    accepted, and the box that says so carries the stock button."""
    type_text(PASSWORD)
    key("Tab")
    type_text(PASSWORD)
    key("Return")
    check_stock_button(message_box(app, "设置成功，请牢记", "成功设置密码"))


def check_stock_button(box):
    """A message box's one button carries the toolkit's Chinese text."""
    buttons = [b.get_name() for b in find_all(box, "push button")]
    check(buttons == ["确定"], f"the box's buttons read {buttons}")


def focus_by_keys(node, what, step="shift+Tab", limit=25):
    """Moves the focus with the keyboard alone until node has it."""
    for _ in range(limit):
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            return
        key(step)
    raise Failure(f"{what} never took the focus")


def case_keyboard_only(program):
    """A user without a mouse: log in, enter the grid and choose an account with the arrow keys,
    edit it, save it and delete another, by keys alone (no pointer event is ever sent)."""
    manager = logged_in_with_accounts(program)
    table = table_of(manager)
    t = table.get_table_iface()
    wait_for("the grid to have the focus",
             lambda: table.get_state_set().contains(Atspi.StateType.FOCUSED))
    account = detail(manager, "账户：")
    # The manager opens with no current cell; the first arrow key enters at the first account.
    key("Down")
    wait_for("the first account", lambda: text_of(account) == ACCOUNTS[0][1])
    key("Down")
    wait_for("the second account", lambda: text_of(account) == ACCOUNTS[1][1])
    number = text_of(detail(manager, "编号："))

    focus_by_keys(account, "账户：")
    key("ctrl+a")
    type_text("keyboard-only")
    focus_by_keys(find_all(manager, "push button", "保存")[0], "保存")
    key("space")
    wait_for("the save in the vault", lambda: sql(
        program.vault, f"select 账号 from qvacct where 编号={number};") == [["keyboard-only"]])
    wait_for("the list reloaded", lambda: t.get_accessible_at(2, 2).get_name() == "keyboard-only")

    # Back to the grid, one row down, and delete that account.
    focus_by_keys(table, "the grid")
    key("Down")
    wait_for("the third account", lambda: text_of(account) == ACCOUNTS[2][1])
    doomed = text_of(detail(manager, "编号："))
    focus_by_keys(find_all(manager, "push button", "删除")[0], "删除")
    key("space")
    wait_for("the row deleted", lambda: t.get_n_rows() == 3)
    left = [r[0] for r in sql(program.vault, "select 编号 from qvacct;")]
    check(len(left) == 2 and doomed not in left and number in left, f"the vault holds {left}")
    key("Escape")
    check(program.exit_code() == 0, "Esc did not end with 0")


def window_icon_sizes(wid):
    """The sizes of the icon the window gives the window manager (_NET_WM_ICON)."""
    return [f"{w}x{h}" for w, h in
            re.findall(r"Icon \((\d+) x (\d+)\)", x("xprop", "-id", wid, "_NET_WM_ICON"))]


def case_installed_package(program):
    """The packaged program, started as the menu starts it by an ordinary user: the first start
    makes the user's vault (owner-only) and goes on to the set-password window; the login and
    the account manager follow; the windows carry the program's icon; the message boxes'
    button reads 确定."""
    check(os.geteuid() != 0, "this case is for an ordinary user")
    check(not os.path.lexists(program.folder), f"{program.folder} is there before the first start")
    app = launch(program)
    window = top_window(app, "设置密码")
    folder, vault = os.stat(program.folder), os.stat(program.vault)
    check(folder.st_mode & 0o777 == 0o700, f"the vault's folder has mode {folder.st_mode:o}")
    check(vault.st_mode & 0o777 == 0o600, f"the vault has mode {vault.st_mode:o}")
    check(vault.st_uid == os.geteuid(), "the vault is not the user's")
    check(sql(program.vault, "select count(*) from 密码;") == [["0"]], "the new vault is not empty")
    wid = wait_for("the set-password window", lambda: x_window("设置密码"))
    sizes = window_icon_sizes(wid)
    check(all(s in sizes for s in ("16x16", "32x32", "48x48")), f"window icon sizes {sizes}")
    screenshot(program.folder, "installed-1-set-password")
    edit_box(window, "密码：")
    set_password(app)
    screenshot(program.folder, "installed-2-password-set")
    key("Return")
    top_window(app, "登陆")
    screenshot(program.folder, "installed-3-login")
    manager = log_in(program, app)
    check(table_of(manager).get_table_iface().get_n_rows() == 1, "the new vault lists accounts")
    wid = wait_for("the account manager", lambda: x_window("Quorvel"))
    check("16x16" in window_icon_sizes(wid), "the account manager has no icon")
    screenshot(program.folder, "installed-4-account-manager")
    key("Escape")
    check(program.exit_code() == 0, "Esc did not end with 0")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def screenshot(folder, name):
    target = os.environ.get("QV_DESKTOP_SHOTS")
    if target:
        os.makedirs(target, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(target, name + ".png")],
                       check=False, timeout=30)


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return 0
    name = sys.argv[2]
    folder = tempfile.mkdtemp(prefix=f"qv-desktop-{name}-")
    if sys.argv[1] == "--installed":
        program = InstalledProgram()
    else:
        program = Program(os.path.abspath(sys.argv[1]), folder)
    try:
        # The case's own limit, inside ctest's: a hang fails this case alone.
        signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("case timed out")))
        signal.alarm(120)
        Atspi.init()
        CASES[name](program)
        print(f"{name}: passed")
        return 0
    except Exception as error:  # noqa: BLE001 - every failure is reported the same way
        screenshot(folder, f"failed-{name}")
        traceback.print_exc()
        if program.process:
            program.kill()
            err = program.process.stderr.read().decode(errors="replace")
            if err.strip():
                print("program stderr:\n" + err, file=sys.stderr)
        print(f"{name}: FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        program.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
