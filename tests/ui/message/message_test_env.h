// Shared set-up of the message tests: the simulator, an account signed in
// through the library (as the login dialog would), the current enterprise
// loaded into the data cache, and encrypted push payloads.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace message_test {

// Signs the demo account in (once per process) and, with loadEnterprise,
// loads the enterprise list until the demo enterprise is current. Fails the
// calling test otherwise.
void signInWithEnterprise(bool loadEnterprise = true);

// How often the login runner installed by signInWithEnterprise ran.
int loginRuns();

// The push payload {"data": <Base64 of the body encrypted with key>,
// "encryptType": type}.
std::string payload(const std::string& body, const std::string& key, const std::string& type = "AES128");

// Number of threads of this process.
int threadCount();

}  // namespace message_test
