/*
 * Turns the state of the core's network right, and the outcome of a grant, into translated text. A
 * connect refusal wraps the reason that a fresh check of the service executable gives. Nothing is
 * kept between calls, and the caller supplies the translations.
 */
#include "core/tun_right_texts.h"

#include "foundation/path_utils.h"
#include "i18n/translations.h"

QString TunRightTexts::lack(const Translations& texts)
{
    return lack(CoreNetworkRight::check(PathUtils::serviceExePath()), texts);
}

QString TunRightTexts::lack(const CoreNetworkRight::State& state, const Translations& texts)
{
    using Lack = CoreNetworkRight::Lack;
    switch (state.lack) {
        case Lack::none:
            return {};
        case Lack::missingFile:
            // The path comes from the installation, not from `state`, so a state checked for
            // another file would still name this one.
            return texts.fileNotExistReinstall({.p = PathUtils::serviceExePath()});
        case Lack::noCapability:
            return texts.tunRight.missing();
        case Lack::lostByChange:
            return texts.tunRight.lostByChange();
        case Lack::nosuidMount:
            return texts.tunRight.nosuid({.p = state.mountPoint});
        case Lack::sandboxed:
            return texts.tunRight.sandboxed();
        case Lack::grantedToAnother:
            return texts.tunRight.grantedToAnother();
    }
    // Reached only by a value without a case: it reads as a missing right, since an empty text
    // would mean the right is held.
    return texts.tunRight.missing();
}

QString TunRightTexts::connectRefused(const Translations& texts)
{
    // If the right is held by now, the reason is empty and the sentence names none.
    return texts.tunRight.connectRefused({.p = lack(texts)});
}

QString TunRightTexts::grantResult(const CoreNetworkRight::Grant& grant, const Translations& texts)
{
    using Outcome = CoreNetworkRight::Outcome;
    switch (grant.outcome) {
        case Outcome::granted:
            return texts.tunRight.granted();
        case Outcome::dismissed:
            return texts.tunRight.dismissed();
        case Outcome::refused:
            return texts.tunRight.refused();
        case Outcome::noPkexec:
            return texts.tunRight.noPkexec();
        case Outcome::noAgent:
            return texts.tunRight.noAgent();
        case Outcome::noSetcap:
            return texts.tunRight.noSetcap();
        case Outcome::readOnly:
            return texts.tunRight.readOnly({.p = grant.mountPoint});
        case Outcome::nosuidMount:
            return texts.tunRight.nosuidGrant({.p = grant.mountPoint});
        case Outcome::sandboxed:
            return texts.tunRight.sandboxed();
        case Outcome::writableByOthers:
            return texts.tunRight.writableByOthers({.p = grant.detail});
        // Shares the closing return with any outcome not listed.
        case Outcome::failed:
            break;
    }
    // With an empty `detail` the text names "setcap" instead of leaving a gap.
    return texts.tunRight.failed({.p = grant.detail.isEmpty() ? QStringLiteral("setcap") : grant.detail});
}
