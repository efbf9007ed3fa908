#!/usr/bin/env python3
"""Flags the shapes that g++ 12 miscompiles around co_await.

g++ 12 destroys twice a temporary of aggregate type (a braced aggregate, a capturing lambda's
closure, an aggregate default argument) that is built inside the full-expression of a co_await,
whether or not the called function is itself a coroutine. Class types with constructors are not
affected, but telling them apart needs a compiler, so the rule is kept simple:

  1. no lambda with captures inside a co_await expression: name it on its own line first;
  2. no braced temporary (`Type{...}`, `f({...})`) inside a co_await expression;
  3. no default argument on a function returning QCoro::Task: overload it instead.

Usage: check_coawait.py [paths...]  (default: src tests tools bench fuzz)
       check_coawait.py --self-test FILE  (the findings must be exactly FILE's lines marked "// BAD")
"""
import re
import sys
from pathlib import Path

ROOTS = ["src", "tests", "tools", "bench", "fuzz"]


def strip(text):
    """Blanks comments and string/char literals, keeping offsets and newlines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
                i = end
                continue
            out.append(c)
            i += 1
        elif c in "\"'":
            if c == "'" and i > 0 and (text[i - 1].isalnum()):  # digit separator 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def full_expression(code, start):
    """The text from `start` to the end of its full-expression."""
    depth = 0
    i = start
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                break
        elif c == ";" and depth == 0:
            break
        elif c == "," and depth == 0:
            break
        i += 1
    return code[start:i]


CAPTURING_LAMBDA = re.compile(r"(?:^|[(,={]|\breturn)\s*\[([^\[\]]*)\]\s*(?:\(|\{|mutable\b|->)")
BRACED_TEMPORARY = re.compile(r"(?:\b[A-Za-z_][\w:]*\s*(?:<[^;{}()]*>)?|[(,])\s*\{")
TASK_DECL = re.compile(r"QCoro::Task\s*<")


def line_of(code, offset):
    return code.count("\n", 0, offset) + 1


def check_co_await(path, code, problems):
    for m in re.finditer(r"\bco_await\b", code):
        expr = full_expression(code, m.end())
        for lm in CAPTURING_LAMBDA.finditer(expr):
            if lm.group(1).strip():
                problems.append((path, line_of(code, m.start()),
                                 "a lambda with captures inside a co_await expression: name it on its own line"))
                break
        for bm in BRACED_TEMPORARY.finditer(expr):
            word = bm.group(0).rstrip("{ \t\n")
            if word in ("", "return") or word.endswith("]"):
                continue
            problems.append((path, line_of(code, m.start()),
                             "a braced temporary inside a co_await expression: build it on its own line"))
            break


def matching(code, open_index, open_char, close_char):
    depth = 0
    for i in range(open_index, len(code)):
        if code[i] == open_char:
            depth += 1
        elif code[i] == close_char:
            depth -= 1
            if depth == 0:
                return i
    return -1


def check_defaults(path, code, problems):
    for m in TASK_DECL.finditer(code):
        close = matching(code, m.end() - 1, "<", ">")
        if close < 0:
            continue
        rest = code[close + 1:]
        dm = re.match(r"\s*([A-Za-z_][\w:]*)\s*\(", rest)
        if not dm:
            continue
        open_paren = close + 1 + dm.end() - 1
        end = matching(code, open_paren, "(", ")")
        if end < 0:
            continue
        params = code[open_paren + 1:end]
        depth = 0
        for i, c in enumerate(params):
            if c in "(<[{":
                depth += 1
            elif c in ")>]}":
                depth -= 1
            elif c == "=" and depth == 0 and params[i + 1:i + 2] != "=" and params[i - 1:i] not in "=!<>":
                problems.append((path, line_of(code, m.start()),
                                 "a default argument on a coroutine: give it an overload instead"))
                break


def scan(roots):
    problems = []
    for root in roots:
        base = Path(root)
        files = [base] if base.is_file() else sorted(p for p in base.rglob("*") if p.suffix in (".h", ".cpp"))
        for path in files:
            code = strip(path.read_text(encoding="utf-8"))
            check_co_await(path, code, problems)
            check_defaults(path, code, problems)
    problems.sort(key=lambda p: (str(p[0]), p[1]))
    return problems


def self_test(sample):
    expected = [n for n, line in enumerate(Path(sample).read_text(encoding="utf-8").splitlines(), 1)
                if "// BAD" in line]
    found = [line for _, line, _ in scan([sample])]
    if found != expected:
        print(f"expected findings on lines {expected}, got {found}")
        return 1
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(argv[2])
    problems = scan(argv[1:] or ROOTS)
    for path, line, message in problems:
        print(f"{path}:{line}: {message}")
    if problems:
        print(f"{len(problems)} co_await shape(s) that g++ 12 miscompiles", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
