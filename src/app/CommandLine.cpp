#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;
    Parser() : help(parser.addHelpOption()), version(parser.addVersionOption())
    {
        parser.setApplicationDescription(QStringLiteral(
            "Turns folders of audio samples into a searchable library: scan, filter, search by description,\n"
            "audition with a waveform and trim range, export or drag out the trim, tags and favourites."));
    }
};

} // namespace

namespace CommandLine {

std::optional<int> answerInformational(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Parser p;
    // Qt's own options (-platform, -style …) are not known here yet: they are checked later.
    p.parser.parse(args);
    if (p.parser.isSet(p.help) || p.parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser does not know the program's name.
        QString text = p.parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("quillfen"));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (p.parser.isSet(p.version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    return std::nullopt;
}

std::optional<int> checkRemaining(const QStringList &arguments)
{
    Parser p;
    if (p.parser.parse(arguments))
        return std::nullopt;
    std::fprintf(stderr, "quillfen: %s\nTry 'quillfen --help' for more information.\n", qPrintable(p.parser.errorText()));
    return 1;
}

} // namespace CommandLine
