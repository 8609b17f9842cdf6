/*
 * Turns the Markdown notices into a document and shows it in a dialog with a searchable package
 * list. Loading decodes the bytes, splits them into lines and finds each field by its heading or
 * line prefix, so an absent part leaves its field empty while the rest still parses. The dialog
 * loads the document once, during construction, and lays out its fixed sections from it. Only the
 * package rows and their count change later: typing stores the search text, then both are rebuilt
 * from the filtered list. The text has to be stored before the rebuild, because the filter reads
 * it from the member.
 */
#include "settings_ui/open_source_notices.h"

#include "overlay/overlay_icon.h"
#include "settings_ui/settings_kit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

namespace velunt {

namespace {

// Serves the free functions and the document struct, which have no tr of their own. The context
// string is part of the lookup key, so changing it loses the existing translations.
QString tr(const char* text) { return QCoreApplication::translate("OpenSourceNoticesView", text); }

// The resource's heading is written in Korean; the sheet shows it in the interface language.
const char* const kResourceTitle = QT_TRANSLATE_NOOP("OpenSourceNoticesView", "Velunt 오픈소스 고지");

// Only an exact match is translated. Any other title, such as the already translated one of the
// fallback document, passes through unchanged.
QString shownTitle(const QString& title) { return title == QString::fromUtf8(kResourceTitle) ? tr(kResourceTitle) : title; }

// Covers line feed, vertical tab, form feed and carriage return (0x0a to 0x0d), next line (0x85)
// and the Unicode line and paragraph separators.
bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0a && u <= 0x0d) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// White space without the newline characters.
bool isBlank(QChar c) { return c.isSpace() && !isNewline(c); }

// Drops matching characters from both ends and leaves those inside alone. When every character
// matches, start meets end and the result is empty.
QString trimmedBy(const QString& text, const std::function<bool(QChar)>& drop) {
    qsizetype start = 0, end = text.size();
    while (start < end && drop(text[start])) ++start;
    while (end > start && drop(text[end - 1])) --end;
    return text.mid(start, end - start);
}

QString trimBlank(const QString& text) { return trimmedBy(text, isBlank); }

// Each newline character ends a line by itself, so "a\r\nb" gives "a", "" and "b". The extra empty
// lines do no harm, because the parser finds lines by content and drops blank ones when joining.
// Empty text still gives one empty line.
QStringList splitLines(const QString& text) {
    QStringList lines;
    QString current;
    for (QChar c : text) {
        if (isNewline(c)) {
            lines << current;
            current.clear();
        } else {
            current += c;
        }
    }
    lines << current;
    return lines;
}

// Returns the lines between the exact heading and the next "## " line or the end of the text. A
// "### " heading does not end the section, as its third character is not a space. A missing
// heading gives the same empty list as an empty section, and of two equal headings the first
// counts.
QStringList sectionLines(const QStringList& lines, const QString& name) {
    const QString heading = QStringLiteral("## ") + name;
    const qsizetype start = lines.indexOf(heading);
    if (start < 0) return {};
    QStringList out;
    for (qsizetype i = start + 1; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("## "))) break;
        out << lines[i];
    }
    return out;
}

// Drops blank lines, so paragraphs end up on consecutive lines. The kept lines retain their own
// indentation.
QString nonBlankJoin(const QStringList& lines) {
    QStringList kept;
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty()) kept << line;
    return kept.join(QLatin1Char('\n'));
}

}  // namespace

std::optional<OpenSourcePackage> OpenSourcePackage::fromRow(const QString& row) {
    if (!row.startsWith(QLatin1Char('|'))) return std::nullopt;
    // The table's separator and header rows have the same shape as a package row, so they are told
    // apart by their text.
    if (row.contains(QLatin1String("---")) || row.contains(QLatin1String("Package |"))) return std::nullopt;
    QStringList pieces = row.split(QLatin1Char('|'));
    if (pieces.size() < 2) return std::nullopt;
    // The outer pipes produce an empty piece at each end: "| zlib | 1.3 | src | Zlib |" splits
    // into six pieces, and four remain after this. Without the closing pipe the licence would be
    // the piece removed, leaving three, and the row is rejected. A pipe inside a cell gives five
    // and is rejected too.
    pieces.removeFirst();
    pieces.removeLast();
    if (pieces.size() != 4) return std::nullopt;
    for (QString& piece : pieces) piece = trimBlank(piece);
    return OpenSourcePackage{pieces[0], pieces[1], pieces[2], pieces[3]};
}

// Decides whether a package row offers a clickable link or plain text. Strict parsing refuses
// malformed addresses instead of repairing them, and the scheme and host checks leave out local
// files, mail addresses and relative paths.
std::optional<QUrl> OpenSourcePackage::sourceLink() const {
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

// The ":/" prefix addresses Qt's resource system, so the notices are opened through QFile like a
// file on disk.
QString OpenSourceNoticeDocument::resourcePath() { return QStringLiteral(":/velunt/OpenSourceNotices.md"); }

// Fills only the title and the introduction. The sheet therefore still opens, with a "0 / 0" count
// and the empty-result block in place of packages.
OpenSourceNoticeDocument OpenSourceNoticeDocument::fallback() {
    OpenSourceNoticeDocument document;
    document.title = tr("오픈소스 고지");
    document.introduction = tr("오픈소스 고지를 불러올 수 없습니다.");
    return document;
}

OpenSourceNoticeDocument OpenSourceNoticeDocument::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fallback();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return fallback();
    // Stateless treats the bytes as the whole input, so a multi-byte character cut off at the end
    // counts as an error rather than being held back for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs when the result is converted to a QString here, so the error state means
    // something only after this line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return fallback();
    return parse(text);
}

// Takes the title from the first line, whether or not it carries the "# " mark. The sections are
// then looked up independently, so their order matters only for the introduction.
OpenSourceNoticeDocument OpenSourceNoticeDocument::parse(const QString& text) {
    OpenSourceNoticeDocument document;
    const QStringList lines = splitLines(text);

    QString first = lines.value(0);
    if (first.startsWith(QLatin1String("# "))) first = first.mid(2);
    document.title = trimBlank(first);

    const QLatin1String datePrefix("Effective date:");
    // The first line with the prefix wins. The line is stored whole, prefix included, and its
    // index also marks where the introduction starts.
    qsizetype dateLine = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(datePrefix)) {
            dateLine = i;
            break;
        }
    }
    if (dateLine >= 0) document.effectiveDate = trimBlank(lines[dateLine]);

    const qsizetype packagesLine = lines.indexOf(QStringLiteral("## ") + packagesSection());
    if (dateLine >= 0 && packagesLine > dateLine)
        document.introduction = nonBlankJoin(lines.mid(dateLine + 1, packagesLine - dateLine - 1));

    for (const QString& line : sectionLines(lines, packagesSection()))
        if (auto package = OpenSourcePackage::fromRow(line)) document.packages << *package;

    for (const QString& line : sectionLines(lines, noticeFilesSection())) {
        // Trimming first lets indented items through. It also shortens a bare "- " to "-", which
        // then fails the prefix test and adds no empty entry.
        const QString item = trimBlank(line);
        if (!item.startsWith(QLatin1String("- "))) continue;
        // Removes the list mark, then the Markdown code quotes around the path: "-
        // `licenses/a.txt`" becomes "licenses/a.txt".
        document.noticeFiles << trimmedBy(item.mid(2), [](QChar c) { return c == QLatin1Char('`') || c == QLatin1Char(' '); });
    }
    document.downloadedModels = nonBlankJoin(sectionLines(lines, downloadedModelsSection()));
    document.desktopServices = nonBlankJoin(sectionLines(lines, desktopServicesSection()));
    return document;
}

// A package is kept when at least one of the three fields matches, and the document's order is
// preserved.
QList<OpenSourcePackage> filteredPackages(const QList<OpenSourcePackage>& packages, const QString& query) {
    const QString q = query.trimmed();
    if (q.isEmpty()) return packages;
    QList<OpenSourcePackage> out;
    for (const OpenSourcePackage& p : packages) {
        if (p.name.contains(q, Qt::CaseInsensitive) || p.source.contains(q, Qt::CaseInsensitive) ||
            p.licenseSummary.contains(q, Qt::CaseInsensitive))
            out << p;
    }
    return out;
}

// ---- Sheet ----------------------------------------------------------------------------------

namespace {

// The style sheets below spell the same colours out as rgb() text, so a change here has to be
// repeated there.
const QColor kPrimary(244, 245, 247);
const QColor kSecondary(166, 171, 181);
const QColor kBorder(48, 52, 60);

// Plain text format stops QLabel from guessing, so notice text that happens to look like HTML is
// shown literally. A label made without a parent is owned by the widget whose layout it is added
// to.
QLabel* text(const QString& value, const QFont& font, const QColor& color, QWidget* parent = nullptr,
             bool selectable = false) {
    auto* label = new QLabel(value, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFont mono(double size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(int(size));
    return font;
}

// A collapsible block: a header that toggles the content below it. Starts collapsed.
class Disclosure : public QFrame {
public:
    // Takes over both widgets: adding them to the layout makes them children of this frame, so
    // callers create them without a parent and do not delete them.
    Disclosure(QWidget* header, QWidget* content, bool framed, QWidget* parent = nullptr)
        : QFrame(parent), m_content(content) {
        setObjectName(QStringLiteral("disclosure"));
        if (framed)
            setStyleSheet(QStringLiteral("#disclosure { background: rgb(25,28,34); border: 1px solid rgb(48,52,60);"
                                         " border-radius: 8px; }"));
        else
            setStyleSheet(QStringLiteral("#disclosure { background: rgba(120,124,134,0.12); border-radius: 8px; }"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(8);
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        m_arrow = new QToolButton(this);
        m_arrow->setObjectName(QStringLiteral("disclosureToggle"));
        m_arrow->setAutoRaise(true);
        m_arrow->setArrowType(Qt::RightArrow);
        m_arrow->setStyleSheet(QStringLiteral("QToolButton { border: none; color: rgb(166,171,181); }"));
        connect(m_arrow, &QToolButton::clicked, this, [this] { setExpanded(!m_content->isVisibleTo(this)); });
        row->addWidget(m_arrow, 0, Qt::AlignVCenter);
        row->addWidget(header, 1);
        column->addLayout(row);
        column->addWidget(content);
        // An explicit hide survives the showing of the parent, so the content stays collapsed when
        // the sheet appears.
        content->hide();
    }
    void setExpanded(bool expanded) {
        m_content->setVisible(expanded);
        m_arrow->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    }
    // Asks whether the content would show if this frame did. Plain isVisible would report false
    // for an expanded block as long as the sheet itself is hidden.
    bool isExpanded() const { return m_content->isVisibleTo(this); }

protected:
    // Makes the top 40 pixels, roughly the header, act like the arrow. The arrow button consumes
    // its own mouse events, so clicking it toggles once and not twice. Clicks further down, over
    // the content, leave the block open.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->position().y() < 40) setExpanded(!isExpanded());
        QFrame::mouseReleaseEvent(event);
    }

private:
    QWidget* m_content;
    QToolButton* m_arrow;
};

// Builds one collapsed entry: name, licence and version in the header, and the selectable details
// with the source below. The caller takes ownership by adding it to a layout.
QWidget* packageRow(const OpenSourcePackage& package) {
    auto* header = new QWidget();
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    names->addWidget(text(package.name, uiFont(13, QFont::Medium), kPrimary));
    QLabel* licence = text(package.licenseSummary, uiFont(11), kSecondary);
    licence->setWordWrap(false);
    licence->setMinimumWidth(0);
    // A long licence text must not set the row's width. With its width hint ignored the label is
    // cut off at the space available; the full text is in the details.
    licence->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(licence);
    row->addLayout(names, 1);
    QLabel* version = text(package.version, mono(11), kSecondary);
    version->setWordWrap(false);
    row->addWidget(version, 0, Qt::AlignVCenter);

    auto* content = new QWidget();
    auto* details = new QVBoxLayout(content);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    details->addWidget(text(QStringLiteral("Version: ") + package.version, uiFont(12), kSecondary, nullptr, true));
    details->addWidget(text(QStringLiteral("License: ") + package.licenseSummary, uiFont(12), kSecondary, nullptr, true));
    if (const auto link = package.sourceLink()) {
        // The address is percent-encoded and then HTML-escaped, so a quote or ampersand in it
        // cannot break the href attribute. Both values go in through one arg call, which does not
        // search inserted text for markers; with chained calls the "%2" in an address holding
        // "%2F" would be replaced by the label.
        auto* anchor = new QLabel(QStringLiteral("<a style=\"color:rgb(120,164,255)\" href=\"%1\">%2 ↗</a>")
                                      .arg(link->toString(QUrl::FullyEncoded).toHtmlEscaped(), tr("소스 열기").toHtmlEscaped()));
        anchor->setObjectName(QStringLiteral("sourceLink"));
        anchor->setTextFormat(Qt::RichText);
        anchor->setOpenExternalLinks(true);
        anchor->setTextInteractionFlags(Qt::TextBrowserInteraction);
        anchor->setFont(uiFont(12));
        details->addWidget(anchor);
    } else {
        // A source that is no web address is still shown, as selectable text that can be copied.
        QLabel* source = text(package.source, mono(11), kSecondary, nullptr, true);
        source->setObjectName(QStringLiteral("sourceText"));
        details->addWidget(source);
    }
    auto* disclosure = new Disclosure(header, content, true);
    disclosure->setObjectName(QStringLiteral("disclosure"));
    // The package rows share one object name, so this property tells them apart. For version 1.3
    // of zlib it holds "zlib-1.3".
    disclosure->setProperty("packageID", package.id());
    return disclosure;
}

// An empty body still leaves the title in place, with an empty label below it.
QWidget* freeTextSection(const QString& title, const QString& body) {
    auto* section = new QWidget();
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(text(title, uiFont(14, QFont::DemiBold), kPrimary));
    column->addWidget(text(body, uiFont(12.5), kSecondary, nullptr, true));
    return section;
}

}  // namespace

// Builds the sheet from top to bottom: a fixed header with the close button, a divider, then the
// scrolling body. The package list stays empty until the rebuild at the end.
OpenSourceNoticesView::OpenSourceNoticesView(QWidget* parent, const QString& path)
    : QDialog(parent), m_document(OpenSourceNoticeDocument::load(path)) {
    setObjectName(QStringLiteral("openSourceNotices"));
    setWindowTitle(shownTitle(m_document.title));
    setMinimumSize(720, 580);
    setStyleSheet(settingsStyleSheet() +
                  QStringLiteral("#openSourceNotices { background: rgb(18,21,26); }"
                                 "QLineEdit { background: rgb(31,35,42); color: rgb(223,226,230);"
                                 " border: 1px solid rgb(48,52,60); border-radius: 6px; padding: 5px 8px; }"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(18, 21, 26));
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header
    auto* header = new QHBoxLayout();
    header->setContentsMargins(20, 20, 20, 20);
    header->setSpacing(12);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    QLabel* title = text(shownTitle(m_document.title), uiFont(20, QFont::DemiBold), kPrimary);
    title->setObjectName(QStringLiteral("noticesTitle"));
    titles->addWidget(title);
    QLabel* date = text(m_document.effectiveDate, uiFont(12.5), kSecondary);
    date->setObjectName(QStringLiteral("noticesDate"));
    titles->addWidget(date);
    header->addLayout(titles, 1);
    auto* close = new QPushButton(QStringLiteral("✕  ") + tr("닫기"), this);
    close->setObjectName(QStringLiteral("closeNotices"));
    close->setFlat(true);
    close->setStyleSheet(QStringLiteral("QPushButton { color: rgb(166,171,181); border: none; padding: 4px 8px; }"
                                        "QPushButton:hover { color: rgb(244,245,247); }"));
    // Reject is also what Escape calls, so both ways of closing end in the same place.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    auto* divider = new WorkspaceSettingsDivider(this);
    column->addWidget(divider);

    // Body
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the viewport, which makes the labels wrap. This matters
    // because the horizontal scroll bar is off and wider content could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("noticesBody"));
    body->setStyleSheet(QStringLiteral("#noticesBody { background: rgb(18,21,26); }"));
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(18);

    auto* scope = new QVBoxLayout();
    scope->setSpacing(8);
    scope->addWidget(text(tr("고지 범위"), uiFont(14, QFont::DemiBold), kPrimary));
    QLabel* introduction = text(m_document.introduction, uiFont(12.5), kSecondary);
    introduction->setObjectName(QStringLiteral("noticesIntroduction"));
    scope->addWidget(introduction);
    stack->addLayout(scope);

    auto* packages = new QVBoxLayout();
    packages->setSpacing(10);
    auto* packagesHeader = new QHBoxLayout();
    QLabel* packagesTitle =
        text(QStringLiteral("▣  ") + OpenSourceNoticeDocument::packagesSection(), uiFont(14, QFont::DemiBold), kPrimary);
    packagesTitle->setWordWrap(false);
    packagesHeader->addWidget(packagesTitle);
    packagesHeader->addStretch(1);
    m_count = text(QString(), uiFont(11), kSecondary);
    m_count->setObjectName(QStringLiteral("packageCount"));
    m_count->setWordWrap(false);
    packagesHeader->addWidget(m_count);
    packages->addLayout(packagesHeader);
    m_search = new QLineEdit(body);
    m_search->setObjectName(QStringLiteral("packageSearch"));
    m_search->setPlaceholderText(tr("패키지, 출처, 라이선스 검색"));
    // textChanged also fires when code sets the field's text, so a search set through
    // searchField() filters the list just as typing does.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& value) {
        m_searchText = value;
        rebuildPackages();
    });
    packages->addWidget(m_search);
    // The rows get a container of their own, so a rebuild can empty its whole layout without
    // touching the search field or the count.
    m_packageList = new QWidget(body);
    m_packageLayout = new QVBoxLayout(m_packageList);
    m_packageLayout->setContentsMargins(0, 0, 0, 0);
    m_packageLayout->setSpacing(8);
    packages->addWidget(m_packageList);
    stack->addLayout(packages);

    auto* files = new QWidget();
    auto* fileColumn = new QVBoxLayout(files);
    fileColumn->setContentsMargins(0, 0, 0, 0);
    fileColumn->setSpacing(6);
    for (const QString& file : m_document.noticeFiles) fileColumn->addWidget(text(file, mono(11), kSecondary, nullptr, true));
    auto* filesDisclosure = new Disclosure(
        text(QStringLiteral("▤  ") + tr("릴리스에 포함할 LICENSE / NOTICE 파일"), uiFont(14, QFont::DemiBold), kPrimary),
        files, false);
    filesDisclosure->setObjectName(QStringLiteral("noticeFiles"));
    stack->addWidget(filesDisclosure);

    stack->addWidget(freeTextSection(tr("다운로드 모델"), m_document.downloadedModels));
    stack->addWidget(freeTextSection(tr("데스크톱 서비스"), m_document.desktopServices));
    stack->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // Needs the count label and the package layout, so it comes after both have been created.
    rebuildPackages();
    resize(760, 640);
}

// Runs the filter again on each call, so the text matches the current search even before the rows
// are rebuilt.
QString OpenSourceNoticesView::countText() const {
    return QStringLiteral("%1 / %2").arg(shownPackages().size()).arg(m_document.packages.size());
}

// Replaces all rows with new ones, so blocks the user had expanded are collapsed again after each
// change of the search.
void OpenSourceNoticesView::rebuildPackages() {
    while (QLayoutItem* item = m_packageLayout->takeAt(0)) {
        // takeAt only detaches the layout item. The widget stays a child of the container and
        // would remain on screen, so it is deleted too, and before the item that leads to it. The
        // deletion is immediate, so a rebuild must not be started from a signal of one of these
        // rows.
        delete item->widget();
        delete item;
    }
    const QList<OpenSourcePackage> shown = shownPackages();
    for (const OpenSourcePackage& package : shown) m_packageLayout->addWidget(packageRow(package));
    // Also reached without a search, when the document lists no packages.
    if (shown.isEmpty()) {
        auto* empty = new QWidget();
        empty->setObjectName(QStringLiteral("noResults"));
        auto* column = new QVBoxLayout(empty);
        column->setContentsMargins(0, 24, 0, 24);
        column->setSpacing(6);
        QLabel* glass = text(QStringLiteral("⌕"), uiFont(28), kSecondary);
        glass->setAlignment(Qt::AlignCenter);
        column->addWidget(glass);
        QLabel* title = text(tr("검색 결과 없음"), uiFont(15, QFont::DemiBold), kPrimary);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        QLabel* description = text(tr("다른 패키지 이름이나 라이선스를 입력해보세요."), uiFont(12), kSecondary);
        description->setAlignment(Qt::AlignCenter);
        column->addWidget(description);
        m_packageLayout->addWidget(empty);
    }
    m_count->setText(countText());
}

}  // namespace velunt
