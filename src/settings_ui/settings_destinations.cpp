/*
 * Turns a settings tab into a newly created panel under the given parent, handing it the services
 * it needs. The engine, model and summary panels take some services by reference, so those
 * pointers are tested before they are dereferenced; if one is null, an empty widget stands in for
 * the panel. The general and overlay panels get the whole services struct without such a test.
 */
#include "settings_ui/settings_destinations.h"

#include "settings_ui/engine_settings_panel.h"
#include "settings_ui/general_settings_panel.h"
#include "settings_ui/models_settings_tab.h"
#include "settings_ui/overlay_settings_panel.h"
#include "settings_ui/summary_settings_tab.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velunt {

namespace {

// Stand-in for a destination whose panel is not part of this build yet.
QWidget* placeholder(SettingsTab tab, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("settingsPanel_") + rawValue(tab));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    return view;
}

}  // namespace

QWidget* makeSettingsDestinationView(SettingsTab tab, const SettingsServices& services, QWidget* parent) {
    switch (tab) {
    case SettingsTab::general: return new WorkspaceGeneralSettingsPanel(services, parent);
    case SettingsTab::engines:
        // A null keychain does not rule the panel out, since a default-built KeychainStore
        // replaces it; the other two services have no fallback.
        if (services.settings && services.modelManager)
            return new WorkspaceEngineSettingsPanel(*services.settings, *services.modelManager, EngineCapabilities::system(),
                                                    services.keychain ? *services.keychain : KeychainStore{}, parent);
        return placeholder(tab, parent);
    case SettingsTab::models:
        if (services.settings && services.modelManager) return new ModelsSettingsTab(*services.settings, *services.modelManager, parent);
        return placeholder(tab, parent);
    case SettingsTab::summary:
        // Only the settings are required here: the model manager is passed on as a pointer and may
        // be null.
        if (services.settings)
            return new SummarySettingsTab(*services.settings, services.modelManager,
                                          services.keychain ? *services.keychain : KeychainStore{}, SummarySettingsServices::live(), parent);
        return placeholder(tab, parent);
    case SettingsTab::overlay: return new WorkspaceOverlaySettingsPanel(services, parent);
    }
    return placeholder(tab, parent);
}

}  // namespace velunt
