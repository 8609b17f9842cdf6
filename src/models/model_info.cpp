/*
 * Builds `ModelInfo` records for speech and language models purely from the text of their
 * identifiers. `whisper` cuts a known prefix off the identifier and passes the rest to the name,
 * size and hint lookups. `mlx` picks the family by searching the whole repository id and takes
 * name and size from its last path piece. Both end in helpers that split on separators and judge
 * each piece by its form. Nothing is shared between calls but constant tables, and an identifier
 * that fits no rule still gets a record, named by the identifier itself.
 */
#include "models/model_info.h"

#include <QCoreApplication>
#include <QHash>

namespace velunt {

namespace {

// The text is translated when called, so a record keeps the language that was active when it was
// built.
QString tr(const char* text) { return QCoreApplication::translate("ModelInfo", text); }

// Cut at every `separator` and drop the empty pieces.
QStringList splitPieces(const QString& text, QChar separator) {
    // Empty text, or text made of separators alone, gives an empty list, so callers check for that
    // before they take the first or last piece.
    return text.split(separator, Qt::SkipEmptyParts);
}

bool isNumeric(QChar c) {
    // Characters with the Unicode number property (Nd, Nl, No).
    const auto category = c.category();
    return category == QChar::Number_DecimalDigit || category == QChar::Number_Letter ||
           category == QChar::Number_Other;
}

bool allNumeric(QStringView text) {
    // Empty text passes, so each caller checks the length first; otherwise a bare "MB" or "bit"
    // would count as a number with a unit.
    for (QChar c : text)
        if (!isNumeric(c)) return false;
    return true;
}

QString capitalizedFirst(const QString& piece) {
    if (piece.isEmpty()) return piece;
    // Upper-case the first character (a whole grapheme may grow, e.g. "ß" -> "SS").
    return piece.left(1).toUpper() + piece.mid(1);
}

const QHash<QString, QString>& whisperEstimatedSizes() {
    // Keys are what is left after the identifier's prefix and must match in full:
    // "distil-whisper_distil-large-v3_594MB" is looked up as "distil-large-v3_594MB". A variant
    // that is not listed simply has no estimate.
    static const QHash<QString, QString> sizes{
        {QStringLiteral("tiny"), QStringLiteral("75MB")},
        {QStringLiteral("tiny.en"), QStringLiteral("75MB")},
        {QStringLiteral("base"), QStringLiteral("145MB")},
        {QStringLiteral("base.en"), QStringLiteral("145MB")},
        {QStringLiteral("small"), QStringLiteral("480MB")},
        {QStringLiteral("small.en"), QStringLiteral("480MB")},
        {QStringLiteral("medium"), QStringLiteral("1.5GB")},
        {QStringLiteral("medium.en"), QStringLiteral("1.5GB")},
        {QStringLiteral("large-v2"), QStringLiteral("3.1GB")},
        {QStringLiteral("large-v3"), QStringLiteral("3.1GB")},
        {QStringLiteral("large-v3_947MB"), QStringLiteral("947MB")},
        {QStringLiteral("large-v3-v20240930"), QStringLiteral("3.1GB")},
        {QStringLiteral("large-v3-v20240930_626MB"), QStringLiteral("626MB")},
        {QStringLiteral("large-v3-v20240930_turbo"), QStringLiteral("1.6GB")},
        {QStringLiteral("distil-large-v3"), QStringLiteral("1.5GB")},
        {QStringLiteral("distil-large-v3_594MB"), QStringLiteral("594MB")},
        {QStringLiteral("distil-large-v3_turbo"), QStringLiteral("1.6GB")},
        {QStringLiteral("distil-large-v3_turbo_600MB"), QStringLiteral("600MB")},
    };
    return sizes;
}

std::optional<QString> languageModelEstimatedSize(const QString& namePart) {
    // The match is exact and case-sensitive, so another quantization such as "Qwen3-4B-8bit" gets
    // no size.
    if (namePart == QLatin1String("Qwen3-4B-4bit")) return QStringLiteral("2.3GB");
    if (namePart == QLatin1String("gemma-3-4b-it-4bit")) return QStringLiteral("2.4GB");
    return std::nullopt;
}

std::optional<QString> curatedWhisperDisplayName(const QString& identifier) {
    // Compares the full identifier, prefix included, so "openai_whisper-tiny.en" is not caught
    // here and gets the composed name "Whisper Tiny (영어)".
    if (identifier == QLatin1String("openai_whisper-tiny")) return tr("빠른 모델");
    if (identifier == QLatin1String("openai_whisper-base")) return tr("가벼운 모델");
    if (identifier == QLatin1String("openai_whisper-small")) return tr("추천 모델");
    return std::nullopt;
}

// The first "_" piece of `text`, or all of it when it has no piece.
QString firstUnderscorePiece(const QString& text) {
    // The ".en" mark sits on this first piece, before any suffix: "small.en_217MB" gives
    // "small.en".
    const QStringList pieces = splitPieces(text, u'_');
    return pieces.isEmpty() ? text : pieces.front();
}

}  // namespace

QString displayName(ModelFamily family) {
    if (family == ModelFamily::other) return tr("기타");
    return rawValue(family);
}

const QStringList& curatedMLXModelIDs() {
    // The size table in `languageModelEstimatedSize` and the recommended id in `mlx` repeat these
    // strings, so a changed id has to be changed there too.
    static const QStringList ids{QStringLiteral("mlx-community/Qwen3-4B-4bit"),
                                 QStringLiteral("mlx-community/gemma-3-4b-it-4bit")};
    return ids;
}

ModelInfo ModelInfo::whisper(const QString& identifier) {
    static const QString openAIPrefix = QStringLiteral("openai_whisper-");
    static const QString distilPrefix = QStringLiteral("distil-whisper_");
    ModelInfo info;
    info.id = identifier;
    QString rest;
    if (identifier.startsWith(openAIPrefix)) {
        info.family = ModelFamily::openAIWhisper;
        rest = identifier.mid(openAIPrefix.size());
    } else if (identifier.startsWith(distilPrefix)) {
        info.family = ModelFamily::distilWhisper;
        rest = identifier.mid(distilPrefix.size());
    } else {
        // Without a known prefix nothing can be derived from the parts: the identifier is shown
        // unchanged, and size and hint are not set.
        info.family = ModelFamily::other;
        info.displayName = identifier;
        info.isEnglishOnly = firstUnderscorePiece(identifier).endsWith(QLatin1String(".en"));
        return info;
    }
    // Distil models count as English-only even without ".en", in line with the hint `whisperHint`
    // gives them.
    info.isEnglishOnly = info.family == ModelFamily::distilWhisper ||
                         firstUnderscorePiece(rest).endsWith(QLatin1String(".en"));
    info.displayName = curatedWhisperDisplayName(identifier).value_or(whisperDisplayName(rest, info.family));
    const auto size = whisperEstimatedSizes().constFind(rest);
    if (size != whisperEstimatedSizes().constEnd()) info.estimatedSize = *size;
    info.hint = whisperHint(rest, info.family);
    info.isRecommended = identifier == QLatin1String("openai_whisper-small");
    return info;
}

QString ModelInfo::whisperDisplayName(const QString& variantRest, ModelFamily family) {
    const QStringList pieces = splitPieces(variantRest, u'_');
    // Guards `front()` below, for a rest that is empty or only underscores.
    if (pieces.isEmpty()) return variantRest;
    QString base = pieces.front();
    const QStringList suffixes = pieces.mid(1);
    const bool english = base.endsWith(QLatin1String(".en"));
    // The ".en" has to go before the revision check, which looks at the end of the base. The
    // "distil-" goes because the name already starts with "Distil".
    if (english) base.chop(3);
    if (base.startsWith(QLatin1String("distil-"))) base.remove(0, 7);
    const QString stripped = strippingRevision(base);
    const bool revised = stripped != base;

    QString name = (family == ModelFamily::distilWhisper ? QStringLiteral("Distil ") : QStringLiteral("Whisper ")) +
                   titleCasedWords(stripped);
    // The revision is mentioned only when no suffix follows: "large-v3-v20240930" becomes "Whisper
    // Large v3 (개정판)", while "large-v3-v20240930_626MB" becomes "Whisper Large v3 (626MB 압축)".
    if (revised && suffixes.isEmpty()) name += QLatin1Char(' ') + tr("(개정판)");
    for (const QString& piece : suffixes) {
        if (piece.compare(QLatin1String("turbo"), Qt::CaseInsensitive) == 0) {
            name += QStringLiteral(" Turbo");
        } else if (piece.size() > 2 && piece.endsWith(QLatin1String("MB")) && allNumeric(QStringView(piece).chopped(2))) {
            name += QLatin1Char(' ') + tr("(%1 압축)").arg(piece);
        } else {
            name += QLatin1Char(' ') + piece;
        }
    }
    if (english) name += QLatin1Char(' ') + tr("(영어)");
    return name;
}

QString ModelInfo::strippingRevision(const QString& base) {
    QStringList pieces = splitPieces(base, u'-');
    if (!pieces.isEmpty()) {
        const QString& last = pieces.back();
        // Nine characters are a "v" and eight digits, so "v20240930" is removed while the "v3" of
        // "large-v3" stays.
        if (last.size() == 9 && last.startsWith(u'v') && allNumeric(QStringView(last).mid(1))) pieces.removeLast();
    }
    return pieces.join(u'-');
}

QString ModelInfo::titleCasedWords(const QString& base) {
    const QStringList pieces = splitPieces(base, u'-');
    QStringList words;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        // A version tag keeps its small "v", as in "Large v3"; a first piece is capitalized even
        // if it looks like one.
        const bool versionTag = i > 0 && piece.size() > 1 && piece.startsWith(u'v') && allNumeric(QStringView(piece).mid(1));
        words.append(versionTag ? piece : capitalizedFirst(piece));
    }
    return words.join(u' ');
}

std::optional<QString> ModelInfo::whisperHint(const QString& variantRest, ModelFamily family) {
    if (family == ModelFamily::distilWhisper) return tr("영어 전용 · 빠름");
    if (family != ModelFamily::openAIWhisper) return std::nullopt;
    // Tested before the size prefixes, because "large-v3_turbo" also starts with "large-v3" and
    // would get the hint for heavy models.
    if (variantRest.toLower().contains(QLatin1String("turbo"))) return tr("다국어 지원 · Small보다 메모리 사용량이 큼");
    if (variantRest.startsWith(QLatin1String("tiny"))) return tr("제일 빠름 · 가끔 틀릴 수 있음");
    if (variantRest.startsWith(QLatin1String("base"))) return tr("빠름 · 부담 적음");
    if (variantRest.startsWith(QLatin1String("small"))) return tr("대부분의 실시간 번역에 적당함");
    if (variantRest.startsWith(QLatin1String("medium"))) return tr("잘 알아듣지만 느림");
    if (variantRest.startsWith(QLatin1String("large-v2")) || variantRest.startsWith(QLatin1String("large-v3")))
        return tr("가장 잘 알아듣지만 무거움");
    return std::nullopt;
}

ModelInfo ModelInfo::mlx(const QString& repositoryID) {
    ModelInfo info;
    info.id = repositoryID;
    const QString lower = repositoryID.toLower();
    // The owner part of the id is searched as well, and an id containing both words counts as Qwen
    // because that test comes first.
    if (lower.contains(QLatin1String("qwen"))) {
        info.family = ModelFamily::alibabaQwen;
        info.hint = tr("다국어 번역 균형");
    } else if (lower.contains(QLatin1String("gemma"))) {
        info.family = ModelFamily::googleGemma;
        info.hint = tr("Google 경량 모델");
    } else {
        info.family = ModelFamily::other;
    }
    const QStringList pieces = splitPieces(repositoryID, u'/');
    const QString namePart = pieces.isEmpty() ? repositoryID : pieces.back();
    // An unknown family shows the full repository id, owner included, instead of a name composed
    // from its pieces.
    info.displayName = info.family == ModelFamily::other ? repositoryID : languageModelDisplayName(namePart);
    info.estimatedSize = languageModelEstimatedSize(namePart);
    info.isEnglishOnly = false;
    info.isRecommended = repositoryID == QLatin1String("mlx-community/Qwen3-4B-4bit");
    return info;
}

QString ModelInfo::languageModelDisplayName(const QString& namePart) {
    QStringList words;
    QStringList quantization;
    for (const QString& piece : splitPieces(namePart, u'-')) {
        const QString lower = piece.toLower();
        // Bit widths are collected apart so that they end up in brackets at the end, wherever they
        // stood: "gemma-3-4b-it-4bit" becomes "Gemma 3 4B Instruct (4bit)".
        if (lower.size() > 3 && lower.endsWith(QLatin1String("bit")) && allNumeric(QStringView(lower).chopped(3))) {
            quantization.append(lower);
        } else if (lower == QLatin1String("it")) {
            words.append(QStringLiteral("Instruct"));
        } else if (lower.size() > 1 && lower.endsWith(u'b') && [&] {
                       // Accepts digits and dots before the final "b", so "1.5b" becomes "1.5B",
                       // while a word that merely ends in "b" is only capitalized.
                       for (QChar c : QStringView(lower).chopped(1))
                           if (!isNumeric(c) && c != u'.') return false;
                       return true;
                   }()) {
            words.append(piece.toUpper());
        } else {
            words.append(capitalizedFirst(piece));
        }
    }
    QString name = words.join(u' ');
    if (!quantization.isEmpty()) name += QStringLiteral(" (") + quantization.join(QStringLiteral(", ")) + u')';
    return name;
}

}  // namespace velunt
