#pragma once

// Reads the YAML front matter of a Markdown file with a real YAML reader (PyYAML, in a python3
// child process) and hands its mapping back as JSON, so a test sees what another program that
// reads these files would see. Any text survives the trip: the JSON is ASCII with \u escapes.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace velunt::test {

struct FrontMatterReading {
    std::optional<QJsonObject> mapping;  // none when the reader refused the front matter
    QString error;                       // the reader's complaint
};

inline FrontMatterReading readFrontMatterWithYaml(const QString& markdownPath) {
    static const char* script = R"PY(
import json, sys, yaml
text = open(sys.argv[1], encoding='utf-8', errors='surrogatepass').read()
if not text.startswith('---\n'):
    sys.exit('no front matter fence')
end = text.find('\n---\n', 4)
if end < 0:
    sys.exit('front matter not closed')
data = yaml.safe_load(text[4:end + 1])
if not isinstance(data, dict):
    sys.exit('front matter is not a mapping')
print(json.dumps(data, ensure_ascii=True, default=str))
)PY";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), markdownPath});
    FrontMatterReading reading;
    if (!python.waitForFinished(120000)) {
        reading.error = QStringLiteral("python3 did not finish: ") + python.errorString();
        return reading;
    }
    const QByteArray out = python.readAllStandardOutput();
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        reading.error = QString::fromUtf8(python.readAllStandardError());
        return reading;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(out, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        reading.error = QStringLiteral("unreadable answer: ") + QString::fromUtf8(out);
        return reading;
    }
    reading.mapping = document.object();
    return reading;
}

}  // namespace velunt::test
