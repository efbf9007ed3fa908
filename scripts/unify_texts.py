#!/usr/bin/env python3
"""Writes every user text one way: QStringLiteral("…") at its use, or a named function of its area.

Rewrites, in src/, tests/, tools/, bench/ and fuzz/:
- text("…") (literals over several lines and adjacent literals too) into QStringLiteral("…"),
  and QString::fromUtf8("…") of a non-ASCII literal likewise;
- the namespaces of `constexpr const char *` texts into `<area>_texts` namespaces of
  `inline QString name() { return QStringLiteral("…"); }`, one per area (an area with texts in
  more than one file gets `<area>_texts.h`), and their uses into `<area>_texts::name()`;
- text(expression) of anything else into QString::fromUtf8(expression), and drops core/text.h.
Running it again changes nothing. With --check it changes nothing and fails when a text is still
written another way (a free text(…) call, core/text.h, QString::fromUtf8 of a non-ASCII literal,
a namespace of `const char *` texts).
"""
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIRS = ("src", "tests", "tools", "bench", "fuzz")
TEXT_HEADER = "core/text.h"

RAW = re.compile(r'(?<![\w])(?:u8|u|U|L)?R"\Z')


def sources():
    for top in DIRS:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(folder, name), ROOT)


SPECIAL = re.compile(r"[/\"']")


def code_mask(s):
    """Per character: 'c' code, 's' inside a string literal (quotes included), 'x' comment or char."""
    mask = bytearray(b"c" * len(s))
    i, n = 0, len(s)
    while i < n:
        ch = s[i]
        if s.startswith("//", i):
            j = s.find("\n", i)
            j = n if j < 0 else j
            mask[i:j] = b"x" * (j - i)
            i = j
        elif s.startswith("/*", i):
            j = s.find("*/", i + 2)
            j = n if j < 0 else j + 2
            mask[i:j] = b"x" * (j - i)
            i = j
        elif ch == '"' and RAW.search(s, max(0, i - 3), i + 1):
            m = re.compile(r'"([^(\s]*)\(').match(s, i)
            end = s.find(")" + m.group(1) + '"', m.end()) + len(m.group(1)) + 2
            mask[i:end] = b"s" * (end - i)
            i = end
        elif ch == '"':
            j = i + 1
            while s[j] != '"':
                j += 2 if s[j] == "\\" else 1
            mask[i:j + 1] = b"s" * (j + 1 - i)
            i = j + 1
        elif ch == "'" and not re.search(r"\b\d[\w']*\Z", s[max(0, i - 30):i]):  # not a digit separator
            j = i + 1
            while s[j] != "'":
                j += 2 if s[j] == "\\" else 1
            mask[i:j + 1] = b"x" * (j + 1 - i)
            i = j + 1
        else:
            special = SPECIAL.search(s, i + 1)
            i = special.start() if special else n
    return mask.decode()


def closing_paren(s, mask, open_at):
    depth = 0
    for i in range(open_at, len(s)):
        if mask[i] != "c":
            continue
        if s[i] in "([{":
            depth += 1
        elif s[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    raise ValueError("unbalanced parenthesis")


LITERALS = re.compile(r'\s*"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*\s*$', re.S)
# A byte escape means something else in a UTF-16 literal.
BYTE_ESCAPE = re.compile(r"\\(?:x|[0-7])")


def plain_literals(arg):
    """The adjacent literals of arg, stripped, when arg is only that and fit for QStringLiteral."""
    if LITERALS.match(arg) and not BYTE_ESCAPE.search(arg):
        return arg.strip()
    return None


def top_level_chars(arg, mask):
    """(index, character) of arg's code outside brackets, strings and comments."""
    depth = 0
    for i, ch in enumerate(arg):
        if mask[i] != "c":
            continue
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif depth == 0:
            yield i, ch


def top_level_split(arg, mask):
    """cond ? a : b at the top level of arg, or None."""
    question = None
    for i, ch in top_level_chars(arg, mask):
        if ch == "?" and question is None:
            question = i
        elif ch == ":" and question is not None:
            if arg[i - 1:i + 1] == "::" or arg[i:i + 2] == "::":
                continue
            return arg[:question], arg[question + 1:i], arg[i + 1:]
    return None


class Texts:
    def __init__(self, renames):
        self.renames = renames  # old namespace -> new namespace
        self.ref = re.compile(r"\s*(?:ovrel::)?(%s)::(\w+)\s*$" % "|".join(map(re.escape, renames))) if renames else None

    def named(self, arg):
        m = self.ref.match(arg) if self.ref else None
        return f"{self.renames[m.group(1)]}::{m.group(2)}()" if m else None

    def value(self, arg, mask):
        """arg as a QString expression, or None when it is not made of texts."""
        literals = plain_literals(arg)
        if literals is not None:
            return f"QStringLiteral({literals})"
        named = self.named(arg)
        if named:
            return named
        parts = top_level_split(arg, mask)
        if parts:
            cond, yes, no = parts
            offset_no = len(cond) + len(yes) + 2
            yes_value = self.value(yes, mask[len(cond) + 1:len(cond) + 1 + len(yes)])
            no_value = self.value(no, mask[offset_no:])
            if yes_value and no_value:
                return f"({cond.strip()} ? {yes_value} : {no_value})"
        return None


# A function named text declared in the file (a member or a local helper): its calls stay.
OWN_TEXT = re.compile(r"(?:^|[\s*&>:])text\s*\(\s*(?:const\s+)?[\w:<>]+(?:\s*[*&]+\s*|\s+)\w+\s*(?:=[^,)]*)?[,)]", re.M)
TEXT_CALL = re.compile(r"(?<![\w.>:])(?:ovrel::)?text\s*\((?!\s*\))")
FROM_UTF8_CALL = re.compile(r"(?<![\w.>])QString::fromUtf8\s*\(")
# The token before a call: an identifier there other than these makes it a declaration.
CALL_AFTER = ("return", "co_return", "co_yield", "throw", "else", "case")


def free_text_calls(s, mask, own_text):
    if own_text:
        return
    for m in TEXT_CALL.finditer(s):
        if mask[m.start()] != "c":
            continue
        before = re.search(r"(\w+)?\s*$", s[max(0, m.start() - 40):m.start()])
        if before.group(1) and before.group(1) not in CALL_AFTER:
            continue
        if before.group(0) == "" and m.start() > 0 and s[m.start() - 1] == ">":
            continue
        yield m


# A local copy of the helper, which the rewritten calls no longer use.
LOCAL_TEXT = re.compile(
    r"^[ \t]*(?:const\s+)?auto\s+text\s*=\s*\[\]\s*\(const char \*(\w+)\)\s*\{\s*"
    r"return QString::fromUtf8\(\1\);\s*\};\n", re.M)
INCLUDE_TEXT = re.compile(r'^#include "core/text\.h"\n', re.M)


def rewrite_calls(s, texts, path, notes, own_text):
    """One pass over the calls; returns the new text (calls inside calls are met on the next pass)."""
    mask = code_mask(s)
    out, last = [], 0
    hits = [(m, True) for m in free_text_calls(s, mask, own_text)]
    for m in FROM_UTF8_CALL.finditer(s):
        if mask[m.start()] == "c":
            hits.append((m, False))
    hits.sort(key=lambda h: h[0].start())
    for m, is_text in hits:
        if m.start() < last:
            continue
        close = closing_paren(s, mask, m.end() - 1)
        arg = s[m.end():close]
        arg_mask = mask[m.end():close]
        value = texts.value(arg, arg_mask)
        if not is_text:
            # fromUtf8 of data stays; of an ASCII literal it is no user text.
            if value is None or (value.startswith("QStringLiteral(") and arg.isascii()):
                continue
        elif value is None:
            if "," in arg and top_level_comma(arg, arg_mask):
                notes.append(f"{path}: text() with several arguments left: {arg.strip()[:60]}")
                continue
            if BYTE_ESCAPE.search(arg) and LITERALS.match(arg):
                notes.append(f"{path}: literal with byte escapes kept as UTF-8: {arg.strip()[:60]}")
            value = f"QString::fromUtf8({arg.strip()})"
        if value.startswith("(") and bare_argument(s, m.start(), close):
            value = value[1:-1]
        out.append(s[last:m.start()])
        out.append(value)
        last = close + 1
    out.append(s[last:])
    return "".join(out)


def bare_argument(s, start, close):
    """Whether an expression at s[start:close + 1] needs no parentheses of its own."""
    before = s[:start].rstrip()
    after = s[close + 1:].lstrip()
    return (before.endswith(("(", ",", "=", "{")) or re.search(r"\breturn$", before)) and after[:1] in ("),;}")


def top_level_comma(arg, mask):
    return any(ch == "," for _, ch in top_level_chars(arg, mask))


NAMESPACE_OPEN = re.compile(r"^namespace (\w+) \{\n", re.M)


def namespace_blocks(s):
    """(start, end, name, body) of every named namespace, the nested ones too."""
    for m in NAMESPACE_OPEN.finditer(s):
        close = re.compile(r"^\} // namespace %s\n" % m.group(1), re.M).search(s, m.end())
        if close:
            yield m.start(), close.end(), m.group(1), s[m.end():close.start()]


def replace_blocks(s, replacement):
    """s with each innermost-enough block for which replacement(name, body) gives a text replaced."""
    out, last = [], 0
    for start, end, name, body in namespace_blocks(s):
        if start < last:
            continue
        new = replacement(name, body)
        if new is not None:
            out.append(s[last:start])
            out.append(new)
            last = end
    out.append(s[last:])
    return "".join(out)
CONSTANT = re.compile(
    r'(?:inline\s+|static\s+)*(?:constexpr\s+)?const\s+char\s*\*\s*(?:const\s+)?(\w+)\s*=\s*'
    r'((?:"(?:[^"\\\n]|\\.)*"\s*)+);')
COMMENT_LINE = re.compile(r"\s*//[^\n]*")


def constant_namespace(body):
    """[(comment lines, name, literals)] when body holds only const char * texts, else None."""
    entries, comments, pos = [], [], 0
    while True:
        blank = re.compile(r"\s*").match(body, pos)
        pos = blank.end()
        if pos == len(body):
            break
        comment = COMMENT_LINE.match(body, pos)
        if comment and body[pos:pos + 2] == "//":
            comments.append(body[pos:comment.end()].strip())
            pos = comment.end()
            continue
        m = CONSTANT.match(body, pos)
        if not m or BYTE_ESCAPE.search(m.group(2)):
            return None
        entries.append((comments, m.group(1), re.sub(r'"\s+"', '" "', m.group(2).strip())))
        comments = []
        pos = m.end()
    return entries or None


def area_of(path):
    parts = path.split("/")
    if parts[0] == "src" and parts[1] == "features":
        return "features/" + parts[2], parts[2]
    return parts[1], parts[1]


def functions(entries):
    blocks = []
    for comments, name, literals in entries:
        blocks.append("".join(c + "\n" for c in comments) +
                      f"inline QString {name}()\n{{\n    return QStringLiteral({literals});\n}}\n")
    return "\n".join(blocks)


def add_include(s, header):
    line = f'#include "{header}"\n'
    if line in s:
        return s
    # The file's own includes at its top, not the meta-object code included at its end.
    code = re.search(r"^(?:namespace|class|struct|using|template)\b", s, re.M)
    top = s[:code.start()] if code else s
    includes = list(re.finditer(r'^#include "(?!moc_)[^"]+"\n', top, re.M))
    if includes:
        at = includes[-1].end()
    else:
        at = re.search(r"^#pragma once\n\n?", s, re.M).end()
    return s[:at] + line + s[at:]


def gather_namespaces(files):
    """old namespace -> (path, entries); new files' contents per path."""
    found = {}
    for path, s in files.items():
        if not path.startswith("src/"):
            continue
        for _, _, name, body in namespace_blocks(s):
            entries = constant_namespace(body)
            if entries:
                found.setdefault(name, []).append((path, entries))
    return found


def move_namespaces(files, notes):
    found = gather_namespaces(files)
    renames, by_area = {}, {}
    for old, places in found.items():
        for path, entries in places:
            by_area.setdefault(area_of(path), []).append((old, path, entries))
    for (folder, area), blocks in sorted(by_area.items()):
        new = f"{area}_texts"
        header = f"src/{folder}/{new}.h"
        paths = {path for _, path, _ in blocks}
        in_place = len(blocks) == 1 and blocks[0][1].endswith(".h") and header not in files
        names = {}
        for old, path, entries in blocks:
            renames[old] = new
            for _, name, literals in entries:
                if names.setdefault(name, literals) != literals:
                    raise SystemExit(f"{new}::{name} would hold two texts")
        if in_place:
            old, path, entries = blocks[0]
            files[path] = replace_blocks(
                files[path], lambda name, body: (f"namespace {new} {{\n{functions(entries)}}} // namespace {new}\n"
                                                 if name == old and constant_namespace(body) else None))
            continue
        merged = [e for _, _, entries in blocks for e in entries]
        for path in sorted(paths):
            s = replace_blocks(files[path], lambda name, body: "" if renames.get(name) == new
                               and constant_namespace(body) else None)
            s = re.sub(r"namespace \{\n\s*\} // namespace\n\n?", "", s)
            s = re.sub(r"\n{3,}", "\n\n", s)
            files[path] = add_include(s, f"{folder}/{new}.h")
        if header in files:
            s = files[header]
            closing = f"}} // namespace {new}\n"
            at = s.index(closing)
            files[header] = s[:at] + functions(merged) + s[at:]
        else:
            files[header] = (
                "#pragma once\n\n#include <QString>\n\nnamespace ovrel {\n\n"
                f"// The texts of this area that more than one place shows or checks.\nnamespace {new} {{\n"
                f"{functions(merged)}}} // namespace {new}\n\n}} // namespace ovrel\n")
        notes.append(f"{header}: {', '.join(sorted(old for old, _, _ in blocks))} moved here")
    return renames


FILE_CONSTANT = re.compile(
    r'^(?:static\s+)?(?:constexpr\s+)?const\s+char\s*\*\s*(?:const\s+)?(\w+)\s*=\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+);\n', re.M)


def file_constants(s):
    """A source's own `const char *` texts that it only ever turns into a QString: into functions."""
    for name in [m.group(1) for m in FILE_CONSTANT.finditer(s)]:
        mask = code_mask(s)
        m = next(m for m in FILE_CONSTANT.finditer(s) if m.group(1) == name)
        literals = m.group(2)
        if mask[m.start()] != "c" or BYTE_ESCAPE.search(literals) or literals.isascii():
            continue
        use = re.compile(r"(?<![\w.>:])(?:(?:ovrel::)?text|QString::fromUtf8)\s*\(\s*%s\s*\)" % name)
        rest, rest_mask = s[m.end():], mask[m.end():]
        uses = [u for u in re.finditer(r"\b%s\b" % name, rest) if rest_mask[u.start()] == "c"]
        converted = [u for u in use.finditer(rest) if rest_mask[u.start()] == "c"]
        if not uses or len(uses) != len(converted) or re.search(r"\b%s\b" % name, s[:m.start()]):
            continue
        literals = re.sub(r'"\s+"', '" "', literals.strip())
        s = s[:m.start()] + f"QString {name}()\n{{\n    return QStringLiteral({literals});\n}}\n" + \
            use.sub(f"{name}()", rest)
    return s


def rewrite(files, notes):
    renames = move_namespaces(files, notes)
    texts = Texts(renames)
    plain_ref = re.compile(r"(?<![\w:])(?:ovrel::)?(%s)::(\w+)\b(?!\s*\()" % "|".join(map(re.escape, renames))) \
        if renames else None
    for path in sorted(files):
        s = files[path]
        own_text = bool(OWN_TEXT.search(s))
        s = LOCAL_TEXT.sub("", s)
        if path.endswith(".cpp"):
            s = file_constants(s)
        while True:
            new = rewrite_calls(s, texts, path, notes, own_text)
            if new == s:
                break
            s = new
        if plain_ref:
            mask = code_mask(s)
            s = plain_ref.sub(lambda m: f"{renames[m.group(1)]}::{m.group(2)}()" if mask[m.start()] == "c"
                              else m.group(0), s)
        if not own_text or path == "src/" + TEXT_HEADER:
            s = INCLUDE_TEXT.sub("", s)
        files[path] = s
    if "src/" + TEXT_HEADER in files:
        del files["src/" + TEXT_HEADER]


def check(files):
    problems = []
    for path, s in sorted(files.items()):
        mask = code_mask(s)
        own_text = bool(OWN_TEXT.search(s))
        for m in free_text_calls(s, mask, own_text):
            problems.append(f"{path}:{s.count(chr(10), 0, m.start()) + 1}: text(…): write QStringLiteral")
        for m in FROM_UTF8_CALL.finditer(s):
            if mask[m.start()] == "c":
                close = closing_paren(s, mask, m.end() - 1)
                arg = s[m.end():close]
                if plain_literals(arg) and not arg.isascii():
                    problems.append(f"{path}:{s.count(chr(10), 0, m.start()) + 1}: "
                                    "QString::fromUtf8 of a literal: write QStringLiteral")
        if INCLUDE_TEXT.search(s):
            problems.append(f"{path}: includes {TEXT_HEADER}")
    for old, places in gather_namespaces(files).items():
        for path, _ in places:
            problems.append(f"{path}: namespace {old} of const char * texts: write QString functions")
    return problems


def main():
    checking = "--check" in sys.argv[1:]
    files = {}
    for path in sources():
        with open(os.path.join(ROOT, path), encoding="utf-8") as source:
            files[path] = source.read()
    if checking:
        problems = check(files)
        for problem in problems:
            print(problem, file=sys.stderr)
        return 1 if problems else 0
    before = dict(files)
    notes = []
    rewrite(files, notes)
    for path in sorted(set(before) | set(files)):
        if path not in files:
            os.remove(os.path.join(ROOT, path))
            print(f"removed {path}")
        elif before.get(path) != files[path]:
            with open(os.path.join(ROOT, path), "w", encoding="utf-8") as out:
                out.write(files[path])
            print(f"{'wrote' if path in before else 'created'} {path}")
    for note in notes:
        print(note)
    changed = [path for path in files if before.get(path) != files[path]]
    if changed and shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", *changed], cwd=ROOT, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
