/*
 * Gathers the facts that diagnose() judges at three moments of a start: before Qt runs, when Qt
 * gives up, and once the application exists. Each gathering function reads the display variables
 * afresh and fills in what can be known at that moment. No state is kept between calls.
 */
#include "StartupFacts.h"

#include "DisplayProbes.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPluginLoader>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <algorithm>
#include <cstdlib>

namespace kvarnel {

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    // A std::string must not be built from a null pointer, so an unset variable reads the same as
    // an empty one.
    return value != nullptr ? value : "";
}

// The platforms that the installed plugins offer, by the keys in their metadata, which is what
// Qt chooses a plugin by; its messages about them change wording between versions.
std::vector<std::string> installedPlatforms()
{
    std::vector<std::string> keys;
    for (const QString& path : QCoreApplication::libraryPaths()) {
        const QDir platforms(path + QStringLiteral("/platforms"));
        for (const QString& file : platforms.entryList(QDir::Files)) {
            // Reading the metadata does not load the plugin, so one that lacks a library still
            // counts as installed.
            const QJsonObject meta = QPluginLoader(platforms.filePath(file)).metaData();
            for (const QJsonValue key : meta.value(QLatin1String("MetaData"))
                                            .toObject()
                                            .value(QLatin1String("Keys"))
                                            .toArray()) {
                const std::string name = key.toString().toLower().toStdString();
                // A plugin found under two library paths adds its keys once.
                if (std::find(keys.begin(), keys.end(), name) == keys.end()) {
                    keys.push_back(name);
                }
            }
        }
    }
    return keys;
}

DisplayEnvironment displayEnvironment()
{
    // Matched by position, so the order here must follow DisplayEnvironment's.
    return {variable("QT_QPA_PLATFORM"), variable("WAYLAND_DISPLAY"), variable("WAYLAND_SOCKET"),
            variable("DISPLAY"), variable("XDG_RUNTIME_DIR")};
}

} // namespace

StartFacts factsBeforeStart()
{
    StartFacts facts;
    facts.environment = displayEnvironment();
    return facts;
}

StartFacts factsOfFailure(const std::string& fatalText)
{
    StartFacts facts;
    facts.environment = displayEnvironment();
    const DisplayEnvironment& env = facts.environment;
    facts.installedPlatforms = installedPlatforms();
    // With DISPLAY empty, x11 stays as constructed; Wayland is asked even when its variables are
    // empty.
    if (!env.display.empty()) {
        facts.x11 = askX11(env.display);
    }
    facts.wayland = askWayland(env.waylandDisplay, env.waylandSocket, env.xdgRuntimeDir);
    facts.qt.outcome = QtStart::Outcome::failed;
    facts.qt.fatalText = fatalText;
    return facts;
}

StartFacts factsOfStart()
{
    StartFacts facts;
    facts.environment = displayEnvironment();
    facts.qt.outcome = QtStart::Outcome::started;
    facts.qt.platform = QGuiApplication::platformName().toStdString();
    const QScreen* screen = QGuiApplication::primaryScreen();
    facts.qt.hasScreen = screen != nullptr;
    // Depth 0 goes with hasScreen false.
    facts.qt.depth = screen != nullptr ? screen->depth() : 0;
    return facts;
}

} // namespace kvarnel
