// Switches start-at-login on as the settings window does, for this program, and prints the path
// of the entry it wrote. The install test places a copy beside an installed velunt.

#include "settings_ui/launch_at_login.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const velunt::LaunchAtLogin login;
    if (const auto failure = login.setEnabled(true)) {
        std::fprintf(stderr, "%s\n", qPrintable(*failure));
        return 1;
    }
    std::printf("%s\n", qPrintable(login.entryPath()));
    return 0;
}
