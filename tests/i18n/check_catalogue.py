#!/usr/bin/env python3
"""Checks the English interface catalogue against the sources.

1. lupdate (scripts/update-translations.sh) runs over src/ into a copy of resources/i18n/velunt_en.ts:
   every text the code looks up must be there with a finished English text. A text new in the code
   shows as unfinished in the copy, a text gone from the code disappears from it, so the copy must
   equal the catalogue in its messages.
2. Every translation keeps the placeholders of its source (%1, %2, %n, %L1) and has no Hangul,
   except where the source is a text shown as written; numerus messages have both English forms.
3. The same Korean text has the same English text in every context (the catalogue is looked up by
   the Korean text).
4. Every string literal of src/ that holds Hangul is either a catalogue text or one of the texts
   that are not interface texts (see NOT_INTERFACE_*): a text looked up through a helper lupdate
   does not know would otherwise pass unnoticed.

Usage: check_catalogue.py <source-dir>    (LUPDATE may name lupdate)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HANGUL = re.compile('[\uac00-\ud7a3\u3131-\u318e]')
PLACEHOLDER = re.compile(r'%(?:L?[1-9][0-9]?|n|Ln)')

# Texts shown as written in every interface language (language names in their own language).
SHOWN_AS_WRITTEN = {"한국어"}

# Files whose Korean literals are data, not interface texts: the summary prompts and the parser of
# their answer, words the transcript cleanup and the sentence joiner match.
NOT_INTERFACE_FILES = {
    "src/summary/meeting_summarizer.cpp",
    "src/summary/subscription_cli_summary_engine.cpp",
    "src/export/meeting_summary_presentation.cpp",
    "src/speech/whisper_transcript_cleanup.cpp",
    "src/pipeline/transcript_boundary_coalescer.cpp",
}
# Texts fixed in Korean whatever the interface language: the month headings of the meeting index,
# the day numbers of the Korean statistics chart and the export folder's name.
NOT_INTERFACE_TEXTS = {"M월", "yyyy년 M월", "d일", "Velunt 미팅 내보내기 "}

failures = []


def fail(message):
    failures.append(message)


def messages(path):
    """(context, source, comment, numerus, type, forms) of every message."""
    result = []
    for context in ET.parse(path).getroot().iter('context'):
        name = context.findtext('name')
        for message in context.iter('message'):
            translation = message.find('translation')
            forms = [f.text or '' for f in translation.findall('numerusform')]
            if not forms:
                forms = [translation.text or '']
            result.append((name, message.findtext('source'), message.findtext('comment'),
                           message.get('numerus') == 'yes', translation.get('type'), forms))
    return result


def check_lupdate(source_dir, catalogue):
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, 'velunt_en.ts')
        shutil.copy(catalogue, copy)
        run = subprocess.run(['bash', os.path.join(source_dir, 'scripts', 'update-translations.sh'), copy],
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail('lupdate failed:\n' + run.stdout + run.stderr)
            return
        updated = messages(copy)
    for context, source, comment, _, kind, forms in updated:
        if kind in ('unfinished', 'vanished', 'obsolete') or not all(f.strip() for f in forms):
            fail(f'no finished English text: [{context}] {source!r}')
    key = lambda m: (m[0], m[1], m[2])
    before = {key(m) for m in messages(catalogue)}
    after = {key(m) for m in updated}
    for context, source, _ in sorted(before - after, key=str):
        fail(f'in the catalogue but no longer in the code (run scripts/update-translations.sh): [{context}] {source!r}')


def check_translations(catalogue):
    english = {}
    for context, source, comment, numerus, kind, forms in messages(catalogue):
        if kind in ('unfinished', 'vanished', 'obsolete'):
            fail(f'unfinished: [{context}] {source!r}')
            continue
        if numerus and len(forms) != 2:
            fail(f'English needs two plural forms: [{context}] {source!r}')
        wanted = sorted(PLACEHOLDER.findall(source))
        for form in forms:
            if sorted(PLACEHOLDER.findall(form)) != wanted:
                fail(f'placeholders differ: [{context}] {source!r} -> {form!r}')
            if HANGUL.search(form) and source not in SHOWN_AS_WRITTEN:
                fail(f'Hangul in the English text: [{context}] {source!r} -> {form!r}')
        previous = english.setdefault((source, comment), (context, forms))
        if previous[1] != forms:
            fail(f'{source!r} has two English texts: [{previous[0]}] {previous[1]} and [{context}] {forms}')
    return {source for (source, _) in english}


LITERALS = re.compile(r'//[^\n]*|/\*.*?\*/|\'(?:[^\'\\\n]|\\.)*\'|((?:"(?:[^"\\\n]|\\.)*"\s*)+)', re.S)
ONE_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {'n': '\n', 't': '\t', '"': '"', '\\': '\\', "'": "'"}


def unescape(text):
    return re.sub(r'\\(.)', lambda m: ESCAPES.get(m.group(1), m.group(0)), text)


def check_literals(source_dir, sources):
    for folder, _, files in os.walk(os.path.join(source_dir, 'src')):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, source_dir)
            if relative in NOT_INTERFACE_FILES:
                continue
            with open(path, encoding='utf-8') as f:
                code = f.read()
            for match in LITERALS.finditer(code):
                if not match.group(1):
                    continue
                text = ''.join(unescape(part) for part in ONE_LITERAL.findall(match.group(1)))
                if HANGUL.search(text) and text not in sources and text not in NOT_INTERFACE_TEXTS:
                    line = code.count('\n', 0, match.start()) + 1
                    fail(f'{relative}:{line}: Korean text not in the catalogue (not looked up through '
                         f'tr()/QCoreApplication::translate/QT_TRANSLATE_NOOP?): {text!r}')


def main():
    source_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else '.')
    catalogue = os.path.join(source_dir, 'resources', 'i18n', 'velunt_en.ts')
    check_lupdate(source_dir, catalogue)
    sources = check_translations(catalogue)
    check_literals(source_dir, sources)
    for message in failures:
        print(message)
    total = len(messages(catalogue))
    print(f'{total} catalogue messages checked: ' + ('all finished' if not failures else f'{len(failures)} problems'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
