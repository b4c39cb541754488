/*
 * Turns down links of a dozen schemes without reading them. Every parser here has the same body:
 * it passes the link and the problem list to the shared helper, which files an unsupported entry
 * for the line, and then finishes with false. The entry is left just as the caller handed it in,
 * so after false there is nothing in it to use. No parser awaits anything, so the work is done in
 * one run.
 */
#include "import/v2ray_txt_utils.h"

// Schemes whose links are not read yet: each line is reported, the rest of the list goes on.
namespace {
// Files the line's own item with the scheme in the message, so a list with several schemes shows
// which one was turned down: scheme "tuic" gives "unsupport scheme: tuic".
void v2rayMoreLinksPending(const V2RayLink& link, TransExceptionAndUnsupport& problems)
{
    problems.addUnsupport(link.item, QStringLiteral("unsupport scheme: ") + link.scheme);
}
}  // namespace

// The link comes by value, so the coroutine keeps its own copy; entry and problems are references
// and must outlive the task.
QCoro::Task<bool> V2RayTxtUtils::_parseSocks(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    // The co_return makes the function a coroutine although it awaits nothing; a plain return of
    // false would not compile with this return type.
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseSS(V2RayLink link, ClashYamlOubboundOptions& entry,
                                          TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseSSR(V2RayLink link, ClashYamlOubboundOptions& entry,
                                           TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseTrojanGo(V2RayLink link, ClashYamlOubboundOptions& entry,
                                                TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

// Hysteria and Hysteria2 have separate parsers, and the message takes its wording from the link's
// scheme, not from the parser that was called.
QCoro::Task<bool> V2RayTxtUtils::_parseHysteria(V2RayLink link, ClashYamlOubboundOptions& entry,
                                                TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseHysteria2(V2RayLink link, ClashYamlOubboundOptions& entry,
                                                 TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseWireguard(V2RayLink link, ClashYamlOubboundOptions& entry,
                                                 TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseWarp(V2RayLink link, ClashYamlOubboundOptions& entry,
                                            TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseTuic(V2RayLink link, ClashYamlOubboundOptions& entry,
                                            TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseSSH(V2RayLink link, ClashYamlOubboundOptions& entry,
                                           TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseAnyTls(V2RayLink link, ClashYamlOubboundOptions& entry,
                                              TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseNaive(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayMoreLinksPending(link, problems);
    co_return false;
}
