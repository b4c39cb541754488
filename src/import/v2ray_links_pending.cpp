/*
 * Turns down VMess, VLess and Trojan links: the three parsers hand the link to one helper that
 * files an unsupported entry for the line, then finish with false and leave the entry untouched.
 */
#include "import/v2ray_txt_utils.h"

// Schemes whose links are not read yet: each line is reported, the rest of the list goes on.
namespace {
// The message carries the scheme as the link holds it, so "vmess" gives "unsupport scheme: vmess";
// the item ties it to its line.
void v2rayBasicLinksPending(const V2RayLink& link, TransExceptionAndUnsupport& problems)
{
    problems.addUnsupport(link.item, QStringLiteral("unsupport scheme: ") + link.scheme);
}
}  // namespace

QCoro::Task<bool> V2RayTxtUtils::_parseVMess(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayBasicLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseVLess(V2RayLink link, ClashYamlOubboundOptions& entry,
                                             TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayBasicLinksPending(link, problems);
    co_return false;
}

QCoro::Task<bool> V2RayTxtUtils::_parseTrojan(V2RayLink link, ClashYamlOubboundOptions& entry,
                                              TransExceptionAndUnsupport& problems)
{
    (void)entry;
    v2rayBasicLinksPending(link, problems);
    co_return false;
}
