#!/usr/bin/env python3
"""Finds braced and lambda temporaries inside a co_await expression.

GCC 12 destroys the members of an aggregate made by a braced initialiser inside an awaited
expression twice, and so the captures of a lambda passed there (a closure is an aggregate too):
a string whose data is shared then frees it twice, often long after and elsewhere. Objects made
by a constructor or returned by a call are destroyed once. Every braced value and every lambda is
therefore made in a named local before the co_await. This check reads the sources as text: it
strips comments and string literals, takes each co_await's operand up to the end of its
expression and reports any brace inside it.

Usage: check_co_await_temporaries.py ROOT [ROOT ...]   (exit 1 when anything is found)
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc")

def strip(text):
    """Comments and literal contents become spaces; line breaks stay so line numbers hold."""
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
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            if c == "'" and j - i > 3 and not text[i + 1] == "\\":
                # A digit separator (1'000), not a character literal.
                out.append(c)
                i += 1
                continue
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def operand(text, start):
    """The awaited expression from `start` to where it ends: `;`, or a `,` or closing bracket of
    the expression around it."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c in ";," and depth == 0:
            break
        elif c == "?" and depth == 0:
            break
        i += 1
    return text[start:i]


def findings(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    text = strip(raw)
    for m in re.finditer(r"\bco_await\b", text):
        expr = operand(text, m.end())
        line = text.count("\n", 0, m.start()) + 1
        if "{" in expr:
            lambda_ = re.search(r"\[[^\]]*\]\s*(\([^)]*\))?\s*(mutable\s*)?(->[^{]*)?\{", expr)
            what = "a lambda" if lambda_ else "a braced initialiser"
            shown = " ".join(raw.splitlines()[line - 1].split())
            yield line, what, shown


def main(roots):
    found = 0
    for root in roots:
        for folder, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                for line, what, shown in findings(path):
                    found += 1
                    print(f"{path}:{line}: {what} inside a co_await expression: {shown}")
    if found:
        print(f"{found} braced or lambda temporar{'y' if found == 1 else 'ies'} inside co_await expressions; "
              "make each in a named local before the co_await (GCC 12 destroys their members twice)")
        return 1
    print("no braced or lambda temporaries inside co_await expressions")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
