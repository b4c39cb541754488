#pragma once

#include <QString>

// The few texts and facts the widget kit needs from neighbouring subsystems, behind one narrow seam.
// SEAM: `meta.*` texts come from the current text tree and the version from AppUtils once those are on
// main; until then they answer the English texts and the built-in version.
namespace UiTexts {
QString tips();
QString ok();
QString copy();
QString faq();
QString cancel();
QString days();
QString hours();
QString minutes();
QString seconds();
QString milliseconds();
QString disable();
QString builtinVersion();
}  // namespace UiTexts
