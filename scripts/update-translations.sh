#!/usr/bin/env bash
# Collects the interface texts of src/ into the English catalogue. Texts new in the code appear
# there as unfinished, texts gone from the code are dropped; translations already written stay.
#
#   scripts/update-translations.sh [catalogue.ts]
#
# Without an argument it updates resources/i18n/velunt_en.ts. The catalogue check of the tests
# runs it on a copy. LUPDATE may name the lupdate to use.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
catalogue="$(realpath -m "${1:-$root/resources/i18n/velunt_en.ts}")"
lupdate="${LUPDATE:-}"
if [[ -z "$lupdate" ]]; then
    if [[ -x /usr/lib/qt6/bin/lupdate ]]; then lupdate=/usr/lib/qt6/bin/lupdate
    else lupdate="$(command -v lupdate)"
    fi
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# lupdate reads a copy of the sources. Besides tr() and QCoreApplication::translate(), texts are
# looked up through small helpers: one-argument ones with a context of their own (tr, ui, trd, trt, trp,
# rowTr, localized) and the two-argument `translated(context, text)`. A helper called around
# QT_TRANSLATE_NOOP(...) hides the text from lupdate, so the copy drops the helper's name there
# and lupdate reads the NOOP.
cp -r "$root/src" "$work/src"
find "$work/src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 sed -i -E 's/\b(tr|ui|trd|trt|trp|rowTr|localized|translated|translate)\((QT_TRANSLATE_NOOP|QT_TR_NOOP)\(/(\2(/g'

cd "$work"
"$lupdate" -recursive src \
    -extensions cpp,h \
    -tr-function-alias tr+=ui,tr+=trd,tr+=trt,tr+=rowTr,tr+=trp,tr+=localized,translate+=translated \
    -source-language ko_KR -target-language en_US \
    -locations none -no-obsolete -no-ui-lines \
    -ts "$catalogue" 2>&1 | grep -v -e "lacks Q_OBJECT macro" -e "Qualifying with unknown namespace" >&2 || true
test -s "$catalogue"
