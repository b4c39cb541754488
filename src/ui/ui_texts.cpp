/*
 * Answers fixed English labels and a fixed version string for the widget kit; nothing here reads
 * the current language, so a language change leaves these texts as they are, and each call returns
 * the same value.
 */
#include "ui/ui_texts.h"

namespace UiTexts {
QString tips()
{
    return QStringLiteral("Info");
}
QString ok()
{
    return QStringLiteral("Ok");
}
QString copy()
{
    return QStringLiteral("Copy");
}
QString faq()
{
    return QStringLiteral("FAQ");
}
QString cancel()
{
    return QStringLiteral("Cancel");
}
QString days()
{
    return QStringLiteral("Days");
}
QString hours()
{
    return QStringLiteral("Hours");
}
QString minutes()
{
    return QStringLiteral("Minutes");
}
QString seconds()
{
    return QStringLiteral("Seconds");
}
QString milliseconds()
{
    return QStringLiteral("Milliseconds");
}
QString disable()
{
    return QStringLiteral("Disable");
}
QString builtinVersion()
{
    return QStringLiteral("1.2.20.2308");
}
}  // namespace UiTexts
