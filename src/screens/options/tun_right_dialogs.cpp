/*
 * Asks the user to give the core the network right that TUN needs, and reports the outcome. Both
 * question dialogs lead into grant(), which runs the system's request and shows its result. After
 * each await the context is checked before it is used again, because the screen may have gone
 * while a dialog or prompt was open.
 */
#include "screens/options/tun_right_dialogs.h"

#include "core/tun_right_texts.h"
#include "core/vpn_service.h"
#include "foundation/path_utils.h"
#include "i18n/translations.h"
#include "platform/core_network_right.h"
#include "ui/dialog_utils.h"
#include "ui/navigator.h"

namespace {

DialogChoice grantButton()
{
    return {TunRightDialogs::grantChoice, [](const Translations& t) { return t.tunRight.grant(); }};
}

}  // namespace

QCoro::Task<bool> TunRightDialogs::grant(PageContext context)
{
    const auto texts = context.texts();
    // Not awaited: it stays up while the system's own prompt asks for the password.
    DialogUtils::showLoadingDialog(context, texts->tunRight.waiting());
    auto asked = CoreNetworkRight::grant(PathUtils::serviceExePath());
    const CoreNetworkRight::Grant result = co_await std::move(asked);
    // The answer is read afresh and not taken from `result`, which serves only for the message, so
    // the caller learns whether the right is really held.
    const bool held = VPNService::readRunAsAdmin();
    if (!context.mounted())
        co_return held;
    // The loading dialog must go before the result dialog opens; popping later would take down the
    // wrong one.
    if (context.navigator())
        context.navigator()->pop();
    auto shown = DialogUtils::showChoiceDialog(
        context, [result](const Translations& t) { return TunRightTexts::grantResult(result, t); }, {},
        result.manualCommand);
    co_await std::move(shown);
    co_return held;
}

QCoro::Task<bool> TunRightDialogs::offerGrant(PageContext context)
{
    auto asked = DialogUtils::showChoiceDialog(context,
                                               [](const Translations& t) {
                                                   return TunRightTexts::lack(t) + QStringLiteral("\n\n") +
                                                          t.tunRight.grantTips();
                                               },
                                               {grantButton()});
    const std::optional<QString> choice = co_await std::move(asked);
    // A dismissed dialog gives no value, which also differs from grantChoice. The right is still
    // read again, as it may have been given by other means meanwhile.
    if (choice != grantChoice || !context.mounted())
        co_return VPNService::readRunAsAdmin();
    auto granted = grant(context);
    co_return co_await std::move(granted);
}

QCoro::Task<ConnectRoad::View::TunChoice> TunRightDialogs::askConnect(PageContext context)
{
    using Choice = ConnectRoad::View::TunChoice;
    // The road's refusal, in the language of the moment.
    auto asked = DialogUtils::showChoiceDialog(
        context,
        [](const Translations& t) {
            return TunRightTexts::connectRefused(t) + QStringLiteral("\n\n") + t.tunRight.grantTips();
        },
        {{withoutTunChoice, [](const Translations& t) { return t.tunRight.withoutTun(); }}, grantButton()});
    const std::optional<QString> choice = co_await std::move(asked);
    // Tested before the mounted check because this answer needs no further dialog.
    if (choice == withoutTunChoice)
        co_return Choice::withoutTun;
    // Closing the dialog without a choice counts as cancel, as does a screen that has gone.
    if (choice != grantChoice || !context.mounted())
        co_return Choice::cancel;
    auto granted = grant(context);
    const bool held = co_await std::move(granted);
    Q_UNUSED(held);
    // Asked again either way: with the right the road goes on, without it the choice comes back.
    co_return Choice::retry;
}
