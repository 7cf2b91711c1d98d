// The Drive module: the one `DriveClient` made at start and managed (as
// itself and as the exports' `Drive`), and the account, browsing, folder and
// sign-in commands.
#pragma once

#include "app/registry.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::drive {

struct Config;

void register_drive(Registry& registry);

// The build's values with those of a test file laid over them (keys
// "clientId", "clientSecret", "auth", "token", "revoke", "base", "upload",
// "caFile", "retryBaseMs", "queueRetryMs", "signInSeconds", all optional).
bfx_core::Result<Config> config_with(const bfx_core::json::Json& test);

// Whether an address may be handed to the browser as a share link.
bool is_share_link(std::string_view url);

}  // namespace brimcott_framesift_lib::drive
