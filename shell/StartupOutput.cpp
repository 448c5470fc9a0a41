#include "StartupOutput.h"

#include "ExitStatus.h"
#include "StartupFacts.h"
#include "StderrCapture.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvarnel {

namespace {

// A message with copies of its context, which Qt only lends for the call, and how much had been
// written to standard error before it.
struct HeldMessage {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
    long writtenBefore;
};

// Qt's reader threads can log while the main thread builds the application.
std::mutex heldLock;
QtMessageHandler qtHandler = nullptr;
std::vector<HeldMessage> held;
std::unique_ptr<StderrCapture> capture;

const char* orNull(const QByteArray& copy)
{
    return copy.isNull() ? nullptr : copy.constData();
}

void replay(const HeldMessage& message)
{
    const QMessageLogContext context(orNull(message.file), message.line, orNull(message.function),
                                     orNull(message.category));
    qtHandler(message.type, context, message.text);
}

// Gives standard error back, and passes on what was held from the message `first` on, with
// what was written to standard error since the one before it; of the messages before, only the
// debugging output that the user asked for. Call with heldLock held.
void passOnFrom(std::size_t first)
{
    const std::string written = capture ? capture->finish() : std::string();
    capture.reset();
    std::size_t at = first > 0 ? static_cast<std::size_t>(held[first - 1].writtenBefore) : 0;
    const auto writeUpTo = [&](std::size_t end) {
        end = std::min(end, written.size());
        if (end > at) {
            std::fwrite(written.data() + at, 1, end - at, stderr);
            at = end;
        }
    };
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (i >= first) {
            writeUpTo(static_cast<std::size_t>(held[i].writtenBefore));
            replay(held[i]);
        } else if (held[i].type == QtDebugMsg) {
            replay(held[i]);
        }
    }
    writeUpTo(written.size());
    std::fflush(stderr);
    held.clear();
}

[[noreturn]] void failHolding(const Verdict& verdict)
{
    if (verdict.passesOnQtMessages()) {
        passOnFrom(0);
    } else {
        if (capture) {
            capture->finish();
        }
        capture.reset();
    }
    std::fprintf(stderr, "%s", verdict.message.c_str());
    std::fflush(stderr);
    std::_Exit(verdict.status.value_or(exitStatus::cannotStart));
}

void holdingHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const std::lock_guard lock(heldLock);
    if (type == QtFatalMsg) {
        failHolding(diagnose(factsOfFailure(text.toStdString())));
    }
    held.push_back({type, context.file, context.line, context.function, context.category, text,
                    capture ? capture->size() : 0});
}

} // namespace

void holdStartupOutput()
{
    const std::lock_guard lock(heldLock);
    capture = std::make_unique<StderrCapture>();
    qtHandler = qInstallMessageHandler(holdingHandler);
}

void releaseStartupOutput()
{
    const std::lock_guard lock(heldLock);
    qInstallMessageHandler(qtHandler);
    // A platform that Qt gave up on says so last, in qt.qpa.plugin; what came before is that
    // platform's, or another such one's, and no concern of a start that worked.
    std::size_t first = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i].category == "qt.qpa.plugin" && held[i].type != QtDebugMsg) {
            first = i + 1;
        }
    }
    passOnFrom(first);
}

[[noreturn]] void failStart(const Verdict& verdict)
{
    const std::lock_guard lock(heldLock);
    failHolding(verdict);
}

} // namespace kvarnel
