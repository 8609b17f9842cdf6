#!/usr/bin/env python3
"""Cases for check_co_await_temporaries.py: small snippets and what the check must report in
them (line and kind), or that it reports nothing."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_co_await_temporaries as check  # noqa: E402

BRACED = "a braced initialiser"
LAMBDA = "a lambda"

CASES = [
    # (name, snippet, [(line, kind), ...])
    ("a braced argument", "co_await f(Foo{1});", [(1, BRACED)]),
    ("a lambda argument", "co_await run([x] { g(); return x; });", [(1, LAMBDA)]),
    ("made in a named local", "auto t = f(Foo{1});\nco_await std::move(t);", []),
    ("braces in a string or a comment", 'co_await f("{", x); // {\nco_await g(/* { */ y);', []),
    ("after the co_await's argument", "h(co_await f(x), Foo{1});", []),
    ("a spaced comparison", "if (co_await f(x) < limit) { go(); }", []),
    ("a braced argument after a template's comma", "co_await tmpl<int, int>({1, 2});", [(1, BRACED)]),
    ("nested template arguments", "co_await tmpl<std::pair<int, int>, Q>(Foo{1});", [(1, BRACED)]),
    ("a template's comma, nothing braced", "co_await tmpl<int, int>(x);\nh(co_await t<A, B>(x), Foo{1});", []),
    ("a member call through ->", "co_await p->f(x), Foo{1};", []),
    ("a macro's use",
     "#define AWAIT_ALL(...) co_await whenAll(__VA_ARGS__)\n"
     "QCoro::Task<> f() {\n"
     "    AWAIT_ALL(Foo{1}, Bar{2});\n"
     "}\n",
     [(3, BRACED + " (through AWAIT_ALL)")]),
    ("a macro with a named parameter",
     "#define AWAIT_OR_FAIL(task, what) \\\n"
     "    if (!(co_await (task))) fail(what)\n"
     "void f() {\n"
     "    AWAIT_OR_FAIL(run(x), Text{\"x\"});\n"
     "    AWAIT_OR_FAIL(run([&] { g(); }), x);\n"
     "}\n",
     [(5, LAMBDA + " (through AWAIT_OR_FAIL)")]),
    ("a macro that ends at co_await",
     "#define AWAIT co_await\n"
     "void f() {\n"
     "    AWAIT g(x);\n"
     "    AWAIT g(Foo{1});\n"
     "}\n",
     [(4, BRACED + " (through AWAIT)")]),
    ("a #define is not read past its end",
     "#define AWAIT_TASK(t) co_await (t)\n"
     "#define AWAIT_MORE(t) \\\n"
     "    co_await std::move(t)\n"
     "struct S { int x{0}; };\n"
     "QCoro::Task<> f() { AWAIT_TASK(t); AWAIT_MORE(u); }\n",
     []),
    ("a brace in a #define's own co_await", "#define AWAIT_FOO(x) co_await make(Foo{x})\n", [(1, BRACED)]),
]


class Cases(unittest.TestCase):
    def test_cases(self):
        for name, snippet, expected in CASES:
            with self.subTest(name):
                found = [(line, what) for line, what, _ in check.findings_in_text(snippet)]
                self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()
