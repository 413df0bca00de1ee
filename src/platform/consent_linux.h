// The polkit consent backend, with the one question that tests must be able to answer for
// it: whether this process counts as root (a root process is never the device's owner).
#pragma once

#include "platform/consent.h"

namespace platform {

ConsentVerifier polkit_consent_verifier(bool (*running_as_root)());

}  // namespace platform
