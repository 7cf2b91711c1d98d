// The Google sign-in across an update restart. The accounts live in the
// desktop's Secret Service, whose item is not bound to one build: the new
// build reads it as it is, so the hand-over keeps the item and writes no
// file. A hand-over file left by a build that did write one is still taken
// into the Secret Service at the next start and deleted.
//
// Threading: take_over runs on the setup thread before the Drive client
// exists; nothing else touches the file then.
#pragma once

#include <filesystem>
#include <string>

#include "app/drive/accounts.hpp"
#include "core/error.hpp"

namespace brimcott_framesift_lib::drive {

inline constexpr const char* kHandOverFile = "drive-handover.json";

// The accounts of a hand-over file, read strictly: a JSON object with "list"
// (every element with the texts "email" and "refreshToken") and an optional
// "active"; other keys are ignored, a key given twice is refused.
bfx_core::Result<Accounts> read_accounts(const std::string& text);

// Moves the accounts of `data_dir`/drive-handover.json into the store and
// deletes the file, whatever its content. True when accounts were taken
// over; false without a file, for an empty list, or (with a warning) when
// the file or the store refused them. Never fails.
bool take_over(const std::filesystem::path& data_dir, AccountStore& store);

}  // namespace brimcott_framesift_lib::drive
