// mutter's display configuration (org.gnome.Mutter.DisplayConfig), through which its headless
// monitor takes a scale.
#include "MutterDisplayConfig.h"

#include "Desktop.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>
namespace {


// What org.gnome.Mutter.DisplayConfig's ApplyMonitorsConfig takes: a monitor by its connector
// in one of its modes, and the logical monitors that lay them out.
struct MonitorChoice {
    // Marshalled in this order as two strings and a string-to-variant map, D-Bus signature
    // (ssa{sv}).
    QString connector;
    QString mode;
    QVariantMap properties;
};

// The defaults describe a monitor at the origin, untransformed and primary, so applyScale fills in
// only the scale and the monitors. The member types fix the wire types: `unsigned` goes out as u
// and `double` as d, and the whole struct as (iiduba(ssa{sv})).
struct LogicalMonitorChoice {
    int x = 0;
    int y = 0;
    double scale = 1;
    unsigned transform = 0;
    bool primary = true;
    QList<MonitorChoice> monitors;
};

} // namespace

// Q_DECLARE_METATYPE specialises a Qt template and has to stand at global scope, so the unnamed
// namespace is closed around it and opened again for the operators.
Q_DECLARE_METATYPE(MonitorChoice)
Q_DECLARE_METATYPE(LogicalMonitorChoice)

namespace {

// The order of the fields here is the wire format: QtDBus derives the type's signature by
// streaming a value through this operator, so reordering or dropping a field changes the signature
// that mutter receives.
QDBusArgument& operator<<(QDBusArgument& out, const MonitorChoice& monitor)
{
    out.beginStructure();
    out << monitor.connector << monitor.mode << monitor.properties;
    out.endStructure();
    return out;
}

// qDBusRegisterMetaType needs both directions to compile, though applyScale only sends this type
// and reads mutter's replies field by field.
const QDBusArgument& operator>>(const QDBusArgument& in, MonitorChoice& monitor)
{
    in.beginStructure();
    in >> monitor.connector >> monitor.mode >> monitor.properties;
    in.endStructure();
    return in;
}

// The nested list goes through QtDBus's own QList operator, which calls the one for MonitorChoice
// on each element and needs that type registered to know the array's signature.
QDBusArgument& operator<<(QDBusArgument& out, const LogicalMonitorChoice& logical)
{
    out.beginStructure();
    out << logical.x << logical.y << logical.scale << logical.transform << logical.primary
        << logical.monitors;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, LogicalMonitorChoice& logical)
{
    in.beginStructure();
    in >> logical.x >> logical.y >> logical.scale >> logical.transform >> logical.primary
        >> logical.monitors;
    in.endStructure();
    return in;
}

} // namespace


namespace session {

namespace {

const QString displayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");

} // namespace

// The headless monitor starts at scale 1, and takes another, for as long as mutter runs,
// through its display configuration: one of the scales mutter offers for the monitor's
// mode, which depend on its size.
void applyScale(const QString& busName, double scale, int monitorWidth, int monitorHeight,
                const std::function<std::string()>& mutterLog)
{
    const QString path = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
    // Every request goes through here and blocks for up to 10 seconds. An error reply or a timeout
    // throws with mutter's log attached, so the code after a call can count on having a reply.
    // `busName` names a QtDBus connection that must already be open, as this constructor only
    // looks it up.
    const auto call = [&](const QString& method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(displayConfig, path, displayConfig,
                                                              method);
        message.setArguments(args);
        const QDBusMessage reply = QDBusConnection(busName).call(message, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            throw std::runtime_error("mutter refused " + method.toStdString() + ": "
                                     + reply.errorMessage().toStdString() + "\nmutter printed:\n"
                                     + mutterLog());
        }
        return reply;
    };
    const QDBusMessage state = call(QStringLiteral("GetCurrentState"));
    // The serial identifies the configuration this state describes. ApplyMonitorsConfig hands it
    // back, and mutter refuses the request if its monitors have changed in between.
    const unsigned serial = state.arguments().value(0).toUInt();
    MonitorChoice monitor;
    QList<double> offered;
    // A QDBusArgument is read as a stream, so the begin and end calls must mirror the nesting of
    // the reply and the fields be taken in order, even those not used afterwards.
    const QDBusArgument monitors = state.arguments().value(1).value<QDBusArgument>();
    monitors.beginArray();
    while (!monitors.atEnd()) {
        QString connector;
        QString vendor;
        QString product;
        QString serialNumber;
        monitors.beginStructure();
        // The outer structure is the monitor's whole entry, the inner one just the four strings
        // that identify it.
        monitors.beginStructure();
        monitors >> connector >> vendor >> product >> serialNumber;
        monitors.endStructure();
        monitors.beginArray();
        while (!monitors.atEnd()) {
            QString mode;
            int width = 0;
            int height = 0;
            double refresh = 0;
            double preferred = 0;
            QList<double> scales;
            QVariantMap properties;
            monitors.beginStructure();
            monitors >> mode >> width >> height >> refresh >> preferred >> scales
                >> properties;
            monitors.endStructure();
            // Only the mode in use counts, since the scales on offer differ from mode to mode.
            // Were several monitors in use, the last one listed would be kept.
            if (properties.value(QStringLiteral("is-current")).toBool()) {
                monitor = {connector, mode, {}};
                offered = scales;
            }
        }
        monitors.endArray();
        QVariantMap properties;
        monitors >> properties;
        monitors.endStructure();
    }
    monitors.endArray();
    if (monitor.mode.isEmpty()) {
        throw std::runtime_error("mutter reported no monitor in a mode\nmutter printed:\n"
                                 + mutterLog());
    }
    // Scales are matched within a millionth, as floating-point values need not be equal to the
    // last bit: asked for 1.25, an offered 1.2500001 matches and 1.26 does not.
    const auto match = std::find_if(offered.begin(), offered.end(),
                                    [&](double s) { return std::abs(s - scale) < 1e-6; });
    // A scale that is not on offer raises Unavailable rather than the runtime_error used for
    // failures, and nothing has been changed in mutter by then.
    if (match == offered.end()) {
        std::string list;
        for (const double s : offered) {
            list += (list.empty() ? "" : ", ") + scaleText(s);
        }
        throw Unavailable("mutter offers no scale " + scaleText(scale) + " for a "
                          + std::to_string(monitorWidth) + "x" + std::to_string(monitorHeight)
                          + " monitor, only " + list);
    }

    // Registration comes before the first QVariant of these types is sent, and the element types
    // before those that contain them, because working out the outer signature needs the inner one.
    qDBusRegisterMetaType<MonitorChoice>();
    qDBusRegisterMetaType<QList<MonitorChoice>>();
    qDBusRegisterMetaType<LogicalMonitorChoice>();
    qDBusRegisterMetaType<QList<LogicalMonitorChoice>>();
    LogicalMonitorChoice logical;
    // Sends mutter's own value rather than the caller's, which may differ from it within the
    // tolerance.
    logical.scale = *match;
    logical.monitors = {monitor};
    // Method 1 is temporary: nothing is written to the session's monitors.xml.
    call(QStringLiteral("ApplyMonitorsConfig"),
         {serial, 1u, QVariant::fromValue(QList<LogicalMonitorChoice>{logical}),
          QVariantMap{}});

    // The layout must have come out logical at the scale, or windows would be found and
    // the pointer moved in the wrong pixels.
    const QDBusMessage now = call(QStringLiteral("GetCurrentState"));
    // One scale per logical monitor, so that the check below sees their number as well as their
    // values.
    std::vector<double> scales;
    const QDBusArgument applied = now.arguments().value(2).value<QDBusArgument>();
    applied.beginArray();
    while (!applied.atEnd()) {
        int x = 0;
        int y = 0;
        double appliedScale = 0;
        // The rest of each entry, its monitors and properties, is left unread.
        applied.beginStructure();
        applied >> x >> y >> appliedScale;
        applied.endStructure();
        scales.push_back(appliedScale);
    }
    applied.endArray();
    const QVariantMap properties = qdbus_cast<QVariantMap>(now.arguments().value(3));
    // Exactly one logical monitor has to remain, at the requested scale. A missing layout-mode
    // reads as 0 and so fails too, as does a reply without logical monitors, whose empty list is
    // caught before front() is called.
    if (scales.size() != 1 || std::abs(scales.front() - scale) > 1e-6
        || properties.value(QStringLiteral("layout-mode")).toUInt() != 1) {
        throw std::runtime_error("mutter did not take scale " + scaleText(scale)
                                 + " in a logical layout\nmutter printed:\n"
                                 + mutterLog());
    }
}

} // namespace session
