#pragma once

// The open-source notices: the Markdown resource OpenSourceNotices.md parsed into a document,
// and the sheet that shows it (scope, a searchable package list, the licence files a release
// carries, downloaded models, desktop services). The parser never fails: a missing resource
// gives the fallback document and lines of an unexpected shape are skipped. Main thread.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace velunt {

struct OpenSourcePackage {
    QString name;
    QString version;
    QString source;
    QString licenseSummary;

    QString id() const { return name + QLatin1Char('-') + version; }
    // One table row "| name | version | source | licence |"; none for any other line, the header
    // and the separator row.
    static std::optional<OpenSourcePackage> fromRow(const QString& row);
    // The source as a link: only an http or https address with a host.
    std::optional<QUrl> sourceLink() const;
    friend bool operator==(const OpenSourcePackage&, const OpenSourcePackage&) = default;
};

struct OpenSourceNoticeDocument {
    QString title;
    QString effectiveDate;
    QString introduction;
    QList<OpenSourcePackage> packages;
    QStringList noticeFiles;
    QString downloadedModels;
    QString desktopServices;

    // The section headings the resource uses.
    static QString packagesSection() { return QStringLiteral("Third-Party Libraries"); }
    static QString noticeFilesSection() { return QStringLiteral("Notice Files To Carry Forward"); }
    static QString downloadedModelsSection() { return QStringLiteral("Downloaded Models"); }
    static QString desktopServicesSection() { return QStringLiteral("Desktop Services"); }

    // The resource path of the notices in the application.
    static QString resourcePath();
    // Reads and parses `path` (the application's resource by default); the fallback document
    // when it cannot be read or is not UTF-8.
    static OpenSourceNoticeDocument load(const QString& path = resourcePath());
    static OpenSourceNoticeDocument parse(const QString& text);
    static OpenSourceNoticeDocument fallback();

    friend bool operator==(const OpenSourceNoticeDocument&, const OpenSourceNoticeDocument&) = default;
};

// The packages whose name, source or licence contains `query` (trimmed, case-insensitive); all
// of them for an empty query. The version is not searched.
QList<OpenSourcePackage> filteredPackages(const QList<OpenSourcePackage>& packages, const QString& query);

// The notices sheet. The document is read once, when the sheet is made.
class OpenSourceNoticesView : public QDialog {
    Q_OBJECT
public:
    explicit OpenSourceNoticesView(QWidget* parent = nullptr, const QString& path = OpenSourceNoticeDocument::resourcePath());

    const OpenSourceNoticeDocument& document() const { return m_document; }
    QLineEdit* searchField() const { return m_search; }
    // "3 / 17": shown / all packages.
    QString countText() const;
    QList<OpenSourcePackage> shownPackages() const { return filteredPackages(m_document.packages, m_searchText); }

private:
    void rebuildPackages();

    OpenSourceNoticeDocument m_document;
    QString m_searchText;
    QLineEdit* m_search = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_packageList = nullptr;
    QVBoxLayout* m_packageLayout = nullptr;
};

}  // namespace velunt
