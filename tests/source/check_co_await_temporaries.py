#!/usr/bin/env python3
"""Finds braced and lambda temporaries inside a co_await expression.

GCC 12 destroys the members of an aggregate made by a braced initialiser inside an awaited
expression twice, and so the captures of a lambda passed there (a closure is an aggregate too):
a string whose data is shared then frees it twice, often long after and elsewhere. Objects made
by a constructor or returned by a call are destroyed once. Every braced value and every lambda is
therefore made in a named local before the co_await. This check reads the sources as text: it
strips comments and string literals, takes each co_await's operand up to the end of its
expression and reports any brace inside it. A co_await written in a macro is checked where the
macro is used, with the use's arguments put in; in the #define itself only up to its end.

What it cannot tell from text: an aggregate built with parentheses (`Agg(C(1), 2)` looks like a
constructor call), and an aggregate temporary to the left of the co_await in the same expression.

Usage: check_co_await_temporaries.py ROOT [ROOT ...]   (exit 1 when anything is found)
Its cases: check_co_await_temporaries_test.py.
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


def operand(text, start, end=None):
    """The awaited expression from `start` to where it ends: `;`, or a `,` or closing bracket of
    the expression around it (a comma between template arguments, as in `f<A, B>(…)`, does not
    end it). `end` bounds the search (the end of a #define)."""
    end = len(text) if end is None else end
    depth = 0
    angles = 0  # open template argument lists outside any bracket
    i = start
    while i < end:
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif depth > 0:
            pass
        elif c == ";":
            break
        elif c == "<" and i > start and (text[i - 1].isalnum() or text[i - 1] == "_") and text[i + 1:i + 2] not in ("<", "="):
            # A name followed at once by `<`: a template's argument list (a comparison is spaced).
            angles += 1
        elif c == ">" and angles > 0 and text[i - 1] != "-":
            angles -= 1
        elif c == "," and angles == 0:
            break
        elif c == "?":
            break
        i += 1
    return text[start:i]


def directive_spans(text):
    """(start, end) of each preprocessor directive, its continued lines included."""
    spans = []
    for m in re.finditer(r"^[ \t]*#", text, re.M):
        if spans and m.start() < spans[-1][1]:
            continue
        end = m.start()
        while True:
            nl = text.find("\n", end)
            if nl < 0:
                end = len(text)
                break
            if text[nl - 1] == "\\":
                end = nl + 1
                continue
            end = nl
            break
        spans.append((m.start(), end))
    return spans


def split_arguments(text, open_paren):
    """A macro use's arguments from the `(` at `open_paren`, split as the preprocessor does (only
    parentheses group), and the index after the closing `)`; None when it does not close."""
    args, depth, begin = [], 0, open_paren + 1
    for i in range(open_paren, len(text)):
        c = text[i]
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                args.append(text[begin:i])
                return args, i + 1
        elif c == "," and depth == 1:
            args.append(text[begin:i])
            begin = i + 1
    return None


def awaiting_macros(text, spans):
    """Macros whose body holds a co_await: name -> (parameters or None, body)."""
    macros = {}
    for start, end in spans:
        m = re.match(r"[ \t]*#[ \t]*define[ \t]+(\w+)(\([^)]*\))?(.*)", text[start:end], re.S)
        if not m or not re.search(r"\bco_await\b", m.group(3)):
            continue
        params = None
        if m.group(2) is not None:
            params = [p.strip() for p in m.group(2)[1:-1].split(",") if p.strip()]
        macros[m.group(1)] = (params, m.group(3))
    return macros


def expand(params, body, args):
    if params is None:
        return body
    values = {}
    for k, name in enumerate(params):
        if name == "...":
            values["__VA_ARGS__"] = ",".join(args[k:])
        else:
            values[name.rstrip(".")] = args[k] if k < len(args) else ""
    return re.sub(r"\b\w+\b", lambda m: values.get(m.group(0), m.group(0)), body)


def kind_of(expr):
    lambda_ = re.search(r"\[[^\]]*\]\s*(\([^)]*\))?\s*(mutable\s*)?(->[^{]*)?\{", expr)
    return "a lambda" if lambda_ else "a braced initialiser"


def findings_in_text(raw):
    """(line, what, shown line) of each braced or lambda temporary inside a co_await."""
    text = strip(raw)
    spans = directive_spans(text)
    lines = raw.splitlines()

    def shown(line):
        return " ".join(lines[line - 1].split()) if line - 1 < len(lines) else ""

    def directive_at(pos):
        for start, end in spans:
            if start <= pos < end:
                return end
        return None

    results = []
    for m in re.finditer(r"\bco_await\b", text):
        expr = operand(text, m.end(), directive_at(m.start()))
        if "{" in expr:
            line = text.count("\n", 0, m.start()) + 1
            results.append((line, kind_of(expr), shown(line)))

    # Macros that await: checked at each use, with the arguments put in and the code after the use.
    macros = awaiting_macros(text, spans)
    if macros:
        pattern = re.compile(r"\b(" + "|".join(map(re.escape, macros)) + r")\b")
        for m in pattern.finditer(text):
            if directive_at(m.start()) is not None:
                continue
            params, body = macros[m.group(1)]
            after = m.end()
            args = []
            if params is not None:
                paren = re.compile(r"\s*\(").match(text, m.end())
                if not paren:
                    continue
                split = split_arguments(text, paren.end() - 1)
                if split is None:
                    continue
                args, after = split
            expansion = expand(params, body, args)
            whole = expansion + " " + text[after:]
            for inner in re.finditer(r"\bco_await\b", expansion):
                expr = operand(whole, inner.end())
                if "{" in expr:
                    line = text.count("\n", 0, m.start()) + 1
                    results.append((line, kind_of(expr) + f" (through {m.group(1)})", shown(line)))
                    break
    return sorted(results)


def findings(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    return findings_in_text(raw)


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
