/*
 * Runs the repository's Python tools as child processes to make model folders and compute
 * reference logits, and adapts the runner's tokenizer to the model tokenizer interface.
 * makeLlmModel() and referenceLogits() both go through runLlmTool(), which records a failing tool
 * as a test failure, so they just pass on false or an empty vector. Results come back through
 * files: a model folder, or a temporary file of raw floats.
 */
#include "support/llm_fixtures.h"

#include "platform/llm/llm_error.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace velunt::test {

bool runLlmTool(const QString& script, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps OpenBLAS, which numpy may use, to one thread. The value is added to a copy of the
    // system environment because setProcessEnvironment() replaces the whole environment of the
    // child.
    env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // The absolute path comes first so that another python3 earlier in PATH, such as a virtual
    // environment's, is not picked up.
    p.setProgram(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                       : QStringLiteral("python3"));
    p.setArguments(QStringList{sourcePath(QStringLiteral("tools/") + script)} + args);
    p.start();
    // Waits up to ten minutes. It also returns false when the program could not be started, so
    // `ok` covers that case too.
    const bool finished = p.waitForFinished(600000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const bool ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    EXPECT_TRUE(ok) << script.toStdString() << " failed: " << err.toStdString();
    return ok;
}

bool makeLlmModel(const QString& dir, const QString& arch, const QStringList& extra) {
    return runLlmTool(QStringLiteral("llm_make_model.py"),
                      QStringList{QStringLiteral("--out"), dir, QStringLiteral("--arch"), arch} + extra);
}

std::vector<float> referenceLogits(const QString& dir, const std::vector<int>& tokens) {
    QTemporaryDir tmp;
    // The file lives in `tmp` and disappears with it on return, so it has to be read completely
    // before that.
    const QString out = tmp.filePath(QStringLiteral("logits.f32"));
    QStringList ids;
    for (int t : tokens) ids << QString::number(t);
    if (!runLlmTool(QStringLiteral("llm_reference.py"),
                    {QStringLiteral("--model"), dir, QStringLiteral("--tokens"), ids.join(QLatin1Char(',')),
                     QStringLiteral("--out"), out}))
        return {};
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    // Whole 4-byte floats are taken and a remainder is dropped: 10 bytes give 2 values and 8
    // copied bytes. The copy takes the bytes in the host's own float layout.
    std::vector<float> values(std::size_t(bytes.size()) / 4);
    std::memcpy(values.data(), bytes.constData(), values.size() * 4);
    return values;
}

namespace {
// Forwards each call to the shared tokenizer and adds no behaviour.
class PlainTokenizer : public llm::ModelTokenizer {
public:
    explicit PlainTokenizer(std::shared_ptr<llm::Tokenizer> t) : m_t(std::move(t)) {}
    std::vector<int> encode(const QString& text, bool addSpecialTokens) const override { return m_t->encode(text, addSpecialTokens); }
    QString decode(const std::vector<int>& ids, bool skip) const override { return m_t->decode(ids, skip); }
    std::optional<int> tokenToId(const QString& token) const override { return m_t->tokenToId(token); }
    std::optional<QString> idToToken(int id) const override { return m_t->idToToken(id); }
    std::optional<QString> bosToken() const override { return m_t->bosToken(); }
    std::optional<QString> eosToken() const override { return m_t->eosToken(); }
    std::optional<QString> unknownToken() const override { return m_t->unknownToken(); }
    std::vector<int> applyChatTemplate(const std::vector<llm::ChatMessage>& messages,
                                       const std::map<QString, bool>& context) const override {
        return m_t->applyChatTemplate(messages, context);
    }

private:
    std::shared_ptr<llm::Tokenizer> m_t;
};
}  // namespace

std::shared_ptr<llm::ModelTokenizer> PlainTokenizerLoader::load(const QString& folder) {
    return std::make_shared<PlainTokenizer>(llm::Tokenizer::load(folder));
}

}  // namespace velunt::test
