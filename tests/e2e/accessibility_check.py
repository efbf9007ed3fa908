"""The accessibility check: starts the program and, as a screen reader would, reads it over AT-SPI.

Walks the screens of the smoke road (sign-in, home, 会话 and one conversation, 我的, 关于与版本, the
sign-out dialog) and fails on a focusable or actionable object without a name, on a live text that no
client is told of (the wrong-password notice, the update status after 检查更新), and on an in-window
dialog without the dialog role, a name and the focus on its first control. Writes what it counted per
screen (controls, unnamed controls, Tab stops) to <report dir>/report.txt.
Usage: accessibility_check.py <ovrelchat> <report dir> [--report-only]
OVREL_A11Y_SETTLE=<seconds> waits that long before the wrong password and after each announcement,
for a screen reader running alongside (Orca with --debug-file) to drain its queue and speak it.
"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

program, report_dir = sys.argv[1], sys.argv[2]
report_only = "--report-only" in sys.argv[3:]
settle = float(os.environ.get("OVREL_A11Y_SETTLE", "0"))
failures = []
lines = []
events = []  # (seconds, event type, role, name) of every live-text event seen
password_texts = []  # the text every text-changed event of a password field carried


def say(text):
    print(text, flush=True)
    lines.append(text)


def fail(text):
    say("FAIL: " + text)
    failures.append(text)


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not context.iteration(False):
            time.sleep(0.01)


def on_event(event):
    try:
        role, name = event.source.getRoleName(), event.source.name or ""
    except Exception:  # the object went meanwhile
        return
    if event.type.startswith("object:state-changed:showing") and event.detail1 and role == "notification":
        events.append((time.monotonic(), "showing", role, name))
    if event.type.startswith("object:text-changed") and role == "password text":
        password_texts.append(str(event.any_data or ""))


def states(obj):
    try:
        return obj.getState()
    except Exception:
        return None


def children(obj):
    try:
        return [obj.getChildAtIndex(i) for i in range(obj.childCount)]
    except Exception:
        return []


def shown_objects(root):
    """Every object under `root` that is showing, parents first."""
    stack = [root]
    while stack:
        obj = stack.pop()
        if obj is None:
            continue
        state = states(obj)
        if state is None or (obj is not root and not state.contains(pyatspi.STATE_SHOWING)):
            continue
        yield obj
        stack.extend(reversed(children(obj)))


def action_names(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return []
    except Exception:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def labelled_name(obj):
    try:
        for relation in obj.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    target = relation.getTarget(i)
                    if target is not None and (target.name or "").strip():
                        return target.name
    except Exception:
        pass
    return ""


def app_window():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == "OvrelChat":
            for window in children(app):
                state = states(window)
                if state is not None and state.contains(pyatspi.STATE_SHOWING):
                    return window
    return None


def find(predicate, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        window = app_window()
        if window is not None:
            for obj in shown_objects(window):
                try:
                    if predicate(obj):
                        return obj
                except Exception:
                    pass
        pump(0.2)
    return None


def named(role, name):
    return lambda obj: obj.getRoleName() == role and (obj.name or "") == name


def press(obj, what="the control"):
    if obj is None:
        fail(f"{what} was not found")
        return
    names = action_names(obj)
    for wanted in ("Press", "Toggle"):
        if wanted in names:
            obj.queryAction().doAction(names.index(wanted))
            pump(0.3)
            return
    fail(f"{obj.getRoleName()} {obj.name!r} has no press action")


def path(obj):
    names = []
    parent = obj.parent
    while parent is not None and len(names) < 4:
        names.append(f"{parent.getRoleName()} {parent.name!r}")
        parent = parent.parent
    return " < ".join(names)


# Unnamed objects a screen is known to have, reported but not failed on.
KNOWN_UNNAMED = {}


def text_of(obj):
    try:
        text = obj.queryText()
    except Exception:
        return None
    return text.getText(0, -1)


def dump(obj, depth=0):
    """Prints the tree of what shows under `obj` (OVREL_A11Y_DUMP=1)."""
    if obj is None or depth > 30:
        return
    state = states(obj)
    if state is None or (depth and not state.contains(pyatspi.STATE_SHOWING)):
        return
    focus = " focusable" if state.contains(pyatspi.STATE_FOCUSABLE) else ""
    say("  " * depth + f"{obj.getRoleName()} {obj.name!r}{focus} {(text_of(obj) or '')[:30]!r}")
    for child in children(obj):
        dump(child, depth + 1)


def check_transcript():
    """The transcript reads as turns named by their author, each text a paragraph with its text."""
    turns = []
    window = app_window()
    for obj in shown_objects(window) if window is not None else []:
        try:
            if obj.getRoleName() == "panel" and obj.name in ("我的消息", "AI 的回复"):
                turns.append(obj)
        except Exception:
            pass
    if not turns:
        fail("conversation: no turn is a group named by its author")
        return
    paragraphs = []
    for turn in turns:
        for obj in shown_objects(turn):
            if obj.getRoleName() == "paragraph":
                paragraphs.append(text_of(obj) or "")
    if not any(p.strip() for p in paragraphs):
        fail("conversation: no turn's text can be read through the Text interface")
        return
    say(f"transcript: {len(turns)} turns, first text {paragraphs[0][:30]!r}")


def survey(screen):
    """Counts the controls of the screen and fails on unnamed ones."""
    window = app_window()
    if window is None:
        fail(f"{screen}: no window")
        return
    controls = unnamed = tab_stops = 0
    for obj in shown_objects(window):
        state = states(obj)
        focusable = state.contains(pyatspi.STATE_FOCUSABLE)
        actions = [a for a in action_names(obj) if a != "SetFocus"]
        if not focusable and not actions:
            continue
        controls += 1
        if focusable and state.contains(pyatspi.STATE_SENSITIVE):
            tab_stops += 1
        if not (obj.name or "").strip() and not labelled_name(obj):
            unnamed += 1
            where = f"{screen}: a {obj.getRoleName()} without a name (actions {actions}, in {path(obj)})"
            if obj.getRoleName() in KNOWN_UNNAMED.get(screen, set()):
                say("known, left to that screen: " + where)
            else:
                fail(where)
    say(f"screen {screen}: {controls} controls, {unnamed} unnamed, {tab_stops} focusable")


def announced(what, since, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for seconds, _kind, role, name in events:
            if seconds >= since and name.strip():
                say(f"announced ({what}): {role} {name!r}")
                pump(settle)
                return True
        pump(0.2)
    fail(f"{what}: no live-text event reached the client")
    return False


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "60", *names], check=False)


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=False)


for kind in ("object:state-changed:showing", "object:text-changed"):
    pyatspi.Registry.registerEventListener(on_event, kind)

# The bus launcher keeps IsEnabled in settings a private session may not store: Qt is told directly.
environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
log = open(os.path.join(report_dir, "program.log"), "w")
app = subprocess.Popen([program], stdout=log, stderr=subprocess.STDOUT, env=environment)
started = time.monotonic()
try:
    login = find(named("push button", "登录"), timeout=60)
    if login is None:
        names = [a.name for a in children(pyatspi.Registry.getDesktop(0)) if a is not None]
        fail(f"the sign-in page never showed (applications on the bus: {names})")
        raise SystemExit
    window_id = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^OvrelChat$"],
                               capture_output=True, text=True).stdout.split()
    if window_id:
        subprocess.run(["xdotool", "windowfocus", "--sync", window_id[0]], check=False)
    survey("login")

    # A wrong password, by keyboard: the e-mail field has the focus; Return signs in.
    typed("demo@ovrelchat.example")
    keys("Tab")
    typed("not-the-password")
    pump(settle)  # a screen reader alongside catches up with the typing first
    since = time.monotonic()
    keys("Return")
    announced("the wrong-password notice", since, timeout=20)

    password = find(lambda o: o.getRoleName() == "password text")
    if password is not None:
        password.queryEditableText().setTextContents("ovrel-demo-password")
    press(login)
    pump(0.5)
    for typed_text in password_texts:
        if typed_text.strip("\u2022"):
            fail(f"a password field's text event carried its text: {typed_text!r}")
            break
    else:
        say(f"password field: {len(password_texts)} text events, none with its text")
    if not password_texts:
        fail("no text event of the password field reached the client")
    home = find(lambda o: o.name == "首页" and "Press" in action_names(o), timeout=30)
    if home is None:
        fail("home never showed")
        raise SystemExit
    pump(1.0)
    if home.getRoleName() != "page tab" or not states(home).contains(pyatspi.STATE_SELECTED):
        fail(f"the navigation's current entry is a {home.getRoleName()} without the selected state")
    survey("home")

    press(find(lambda o: o.name == "会话" and "Press" in action_names(o)), "会话")
    menu = find(lambda o: o.getRoleName() == "push button" and (o.name or "").startswith("会话操作："))
    if menu is None:
        fail("the conversation rows' menu buttons do not say whose they are")
    pump(1.0)
    survey("conversations")

    # The conversation with every kind of message part, so there is a transcript to read.
    row = find(lambda o: o.getRoleName() == "push button" and "排版演示" in (o.name or "")
               and not o.name.startswith("会话操作"), timeout=5)
    if row is None:
        row = find(lambda o: o.getRoleName() == "push button" and menu is not None
                   and o.name and o.name != menu.name and menu.name.endswith(o.name.replace("已置顶，", "")))
    if row is not None:
        press(row)
        back = find(lambda o: o.getRoleName() == "push button" and (o.name or "").startswith("返回"))
        pump(2.0)
        survey("conversation")
        if os.environ.get("OVREL_A11Y_DUMP"):
            dump(app_window())
        check_transcript()
        press(back, "the conversation's back button")
        if find(lambda o: (o.name or "").startswith("会话操作："), timeout=10) is None:
            fail("back from the conversation, the list did not show")
    else:
        fail("no conversation row to open")

    press(find(lambda o: o.name == "我的" and "Press" in action_names(o)), "我的")
    about = find(lambda o: (o.name or "") == "关于与版本" and "Press" in action_names(o))
    pump(0.5)
    survey("me")
    if about is not None:
        press(about)
        check = find(named("push button", "检查更新"))
        pump(1.0)
        survey("about")
        if check is not None:
            since = time.monotonic()
            press(check)
            announced("the update status", since)
        back = find(named("push button", "返回"))
        if back is not None:
            press(back)

    sign_out = find(lambda o: (o.name or "") == "退出登录" and "Press" in action_names(o))
    if sign_out is not None:
        press(sign_out)
        dialog = find(lambda o: o.getRoleName() == "dialog", timeout=10)
        if dialog is None or not (dialog.name or "").strip():
            fail("the sign-out dialog has no dialog role or no name")
        else:
            say(f"dialog: {dialog.name!r}")
            if not states(dialog).contains(pyatspi.STATE_MODAL):
                fail("the sign-out dialog is not modal")
            behind = find(lambda o: o.name == "首页" and "Press" in action_names(o), timeout=1)
            if behind is not None:
                fail("the page behind the sign-out dialog is still read")
            focused = find(lambda o: states(o).contains(pyatspi.STATE_FOCUSED), timeout=5)
            inside = focused
            while inside is not None and inside != dialog:
                inside = inside.parent
            if focused is None or inside is None or focused.getRoleName() != "push button":
                fail("the focus is not on the dialog's first control")
            survey("sign-out-dialog")
    else:
        fail("no 退出登录 entry")
finally:
    app.terminate()
    try:
        app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        app.kill()
    say(f"took {time.monotonic() - started:.0f} s")
    with open(os.path.join(report_dir, "report.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")

if failures and not report_only:
    sys.exit(1)
print("accessibility check passed" if not failures else "accessibility check: report only", flush=True)
