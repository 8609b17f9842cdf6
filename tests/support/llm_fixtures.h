#pragma once

#include "platform/llm/model_container.h"
#include "platform/llm/tokenizer.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace velunt::test {

// Runs tools/<script> with the system python3 (which has numpy); false (and a test failure) when
// it fails.
bool runLlmTool(const QString& script, const QStringList& args);
// tools/llm_make_model.py --out dir --arch arch [extra...]
bool makeLlmModel(const QString& dir, const QString& arch, const QStringList& extra = {});
// tools/llm_reference.py: logits [tokens][vocab] of the model folder for the tokens.
std::vector<float> referenceLogits(const QString& dir, const std::vector<int>& tokens);

// A tokenizer loader over the runner's own tokenizer.
class PlainTokenizerLoader : public llm::ModelTokenizerLoader {
public:
    std::shared_ptr<llm::ModelTokenizer> load(const QString& folder) override;
};

}  // namespace velunt::test
