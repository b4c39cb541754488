#pragma once

#include <QString>

#include "platform/core_network_right.h"

class Translations;

// What the user reads about the core's network right, which TUN mode needs: why it is missing, and
// how a grant ended.
class TunRightTexts {
public:
    // Why the installed core lacks the right, read now; empty while it holds it.
    static QString lack(const Translations& texts);
    static QString lack(const CoreNetworkRight::State& state, const Translations& texts);
    // The refusal of a connect with TUN switched on and the right missing, with the reason read now.
    static QString connectRefused(const Translations& texts);
    // The result of a grant. The command to run by hand, where one helps, is `grant.manualCommand`,
    // shown beside the text.
    static QString grantResult(const CoreNetworkRight::Grant& grant, const Translations& texts);
};
