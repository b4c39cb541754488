// Stand-in for the proxy core service: it speaks the service's protocol (start arguments, settings
// file, readiness connection, command port, controller) so that every road of the program that talks
// to the core can be built and tested. It forwards no proxy traffic.
#include <QCoreApplication>
#include <cstdio>

#include "stand_in_core.h"

namespace {

void writeStderr(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    standin::Arguments args;
    if (const auto err = standin::Arguments::parse(app.arguments().mid(1), args)) {
        writeStderr(err->toUtf8() + "\n");
        return 2;
    }
    const standin::Behaviour behaviour = standin::Behaviour::fromEnvironment();

    standin::LoadedConfig config;
    if (const auto err = standin::LoadedConfig::load(args.serviceConfigPath, config)) {
        writeStderr(err->toUtf8() + "\n");
        return 1;
    }

    if (!behaviour.stderrText.isEmpty())
        writeStderr(behaviour.stderrText);
    if (behaviour.exitCode)
        return *behaviour.exitCode;

    standin::StandInCore core(args, behaviour, config);
    if (const auto err = core.start()) {
        writeStderr(err->toUtf8() + "\n");
        return 1;
    }
    return app.exec();
}
