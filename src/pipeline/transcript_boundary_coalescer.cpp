#include "pipeline/transcript_boundary_coalescer.h"

#include "core/language.h"
#include "core/text.h"
#include "pipeline/sentence_helpers.h"

#include <algorithm>
#include <array>

namespace velunt {

namespace {

const QString threeDots = QStringLiteral("...");
const QString ellipsis = QString(QChar(0x2026));

// The first letter (L or M) of the text, scanning its code points from the start.
std::optional<char32_t> firstLetter(const QString& input) {
    for (char32_t c : text::codePoints(input))
        if (text::isLetter(c)) return c;
    return std::nullopt;
}

bool startsWithLowercaseLetter(const QString& input) {
    const auto letter = firstLetter(input);
    return letter && text::isLowercaseLetter(*letter);
}

}  // namespace

QString TranscriptBoundaryCoalescer::joinFragments(const QString& first, const QString& second) {
    QString a = text::trimmed(first);
    const QString b = text::trimmed(second);
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    if (a.endsWith(threeDots)) a.chop(3);
    else if (a.endsWith(ellipsis)) a.chop(1);
    else if (startsWithLowercaseLetter(b) && a.endsWith(QLatin1Char('.'))) a.chop(1);
    if (a.isEmpty()) return b;
    return a + QLatin1Char(' ') + b;
}

bool TranscriptBoundaryCoalescer::isFillerFragment(const QString& input, double duration) {
    if (!(duration <= fillerMaximumDuration)) return false;
    const std::u32string cps = text::codePoints(text::toLower(input));
    auto strip = [](char32_t c) { return text::isWhitespaceOrNewline(c) || text::isPunctuation(c); };
    std::size_t begin = 0, end = cps.size();
    while (begin < end && strip(cps[begin])) ++begin;
    while (end > begin && strip(cps[end - 1])) --end;
    const QString word = text::fromCodePoints(cps.substr(begin, end - begin));
    static const std::array<QString, 12> fillers = {
        QStringLiteral("and"), QStringLiteral("but"), QStringLiteral("or"),   QStringLiteral("so"),
        QStringLiteral("uh"),  QStringLiteral("um"),  QStringLiteral("well"), QStringLiteral("그리고"),
        QStringLiteral("근데"), QStringLiteral("그래서"), QStringLiteral("어"),   QStringLiteral("음")};
    return std::find(fillers.begin(), fillers.end(), word) != fillers.end();
}

bool TranscriptBoundaryCoalescer::canMerge(const PendingFinal& p, const Fragment& f) const {
    if (!(std::max(0.0, f.start - p.end) <= maximumGap)) return false;
    if (text::graphemeCount(joinFragments(p.text, f.text)) > maximumCharacters) return false;
    if (!(f.effectiveEnd - p.start <= maximumSpan)) return false;
    if (p.languageCode && f.languageCode && baseLanguageCode(*p.languageCode) != baseLanguageCode(*f.languageCode))
        return false;
    const QString pendingText = text::trimmed(p.text);
    if (pendingText.endsWith(threeDots) || pendingText.endsWith(ellipsis)) return true;
    if (endsWithSentenceTerminator(p.text)) return startsWithLowercaseLetter(f.text);
    return true;
}

STTEvent TranscriptBoundaryCoalescer::finalOf(const PendingFinal& p) {
    return STTFinal{p.id, p.text, p.start, p.end, p.languageCode};
}

QList<STTEvent> TranscriptBoundaryCoalescer::ingest(const STTEvent& event) {
    if (auto* partial = std::get_if<STTPartial>(&event)) return ingestPartial(*partial);
    if (auto* final = std::get_if<STTFinal>(&event)) return ingestFinal(*final);
    if (auto* retract = std::get_if<STTRetract>(&event)) return ingestRetract(*retract);
    return {event};
}

QList<STTEvent> TranscriptBoundaryCoalescer::ingestPartial(const STTPartial& e) {
    if (!m_pending) {
        m_visibleRawPartialID = e.id;
        return {e};
    }
    PendingFinal& p = *m_pending;
    const Fragment fragment{e.text, e.start, e.start, e.languageCode};
    const bool attached = p.activeRawID == e.id;
    if (canMerge(p, fragment)) {
        const auto language = p.languageCode ? p.languageCode : e.languageCode;
        if (!attached) {
            p.activeRawID = e.id;
            m_visibleRawPartialID = e.id;
        }
        return {STTPartial{p.id, joinFragments(p.text, e.text), p.start, language}};
    }
    const STTEvent closed = finalOf(p);
    m_pending.reset();
    if (attached) m_visibleRawPartialID = e.id;
    return {closed, e};
}

QList<STTEvent> TranscriptBoundaryCoalescer::ingestFinal(const STTFinal& e) {
    const QString trimmedText = text::trimmed(e.text);
    const PendingFinal fresh{e.id, trimmedText, e.start, e.end, e.languageCode, std::nullopt};
    if (!m_pending) {
        const bool alreadyVisible = m_visibleRawPartialID == e.id;
        m_pending = fresh;
        m_visibleRawPartialID.reset();
        if (alreadyVisible) return {};
        return {STTPartial{e.id, trimmedText, e.start, e.languageCode}};
    }
    PendingFinal& p = *m_pending;
    const Fragment fragment{e.text, e.start, std::max(e.start, e.end), e.languageCode};
    if (canMerge(p, fragment)) {
        const auto language = p.languageCode ? p.languageCode : e.languageCode;
        p.text = joinFragments(p.text, e.text);
        p.end = e.end;
        p.languageCode = language;
        if (p.activeRawID == e.id) {
            p.activeRawID.reset();
            m_visibleRawPartialID.reset();
            return {};
        }
        return {STTPartial{p.id, p.text, p.start, language}};
    }
    const STTEvent closed = finalOf(p);
    m_pending = fresh;
    m_visibleRawPartialID.reset();
    return {closed, STTPartial{e.id, trimmedText, e.start, e.languageCode}};
}

QList<STTEvent> TranscriptBoundaryCoalescer::ingestRetract(const STTRetract& e) {
    if (m_pending && m_pending->activeRawID == e.id) {
        m_pending->activeRawID.reset();
        const PendingFinal& p = *m_pending;
        return {STTPartial{p.id, p.text, p.start, p.languageCode}};
    }
    if (m_visibleRawPartialID == e.id) m_visibleRawPartialID.reset();
    return {e};
}

bool TranscriptBoundaryCoalescer::needsFlush() const { return m_pending && !m_pending->activeRawID; }

std::optional<STTEvent> TranscriptBoundaryCoalescer::flush() { return release(false); }

std::optional<STTEvent> TranscriptBoundaryCoalescer::flushForTeardown() { return release(true); }

std::optional<STTEvent> TranscriptBoundaryCoalescer::release(bool ignoreAttachedPartial) {
    if (!m_pending) return std::nullopt;
    if (m_pending->activeRawID && !ignoreAttachedPartial) return std::nullopt;
    const PendingFinal p = *m_pending;
    m_pending.reset();
    m_visibleRawPartialID.reset();
    if (isFillerFragment(p.text, p.end - p.start)) return STTRetract{p.id};
    return finalOf(p);
}

bool TranscriptBoundaryCoalescer::discard(const QUuid& id) {
    const bool known = (m_pending && (m_pending->id == id || m_pending->activeRawID == id)) ||
                       m_visibleRawPartialID == id;
    if (!known) return false;
    m_pending.reset();
    m_visibleRawPartialID.reset();
    return true;
}

std::optional<QUuid> TranscriptBoundaryCoalescer::pendingID() const {
    if (!m_pending) return std::nullopt;
    return m_pending->id;
}

std::optional<QUuid> TranscriptBoundaryCoalescer::activeRawID() const {
    if (!m_pending) return std::nullopt;
    return m_pending->activeRawID;
}

}  // namespace velunt
