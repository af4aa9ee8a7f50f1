// Shared set-up of the message tests: the simulator, an account signed in
// through the library (as the login dialog would), the current enterprise
// loaded into the data cache, and encrypted push payloads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

class MessagePageWidget;
class MessageTreeItemWidget;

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

// The message centre's page, shown at 900 x 600, once its categories are in
// (fails the calling test otherwise).
std::unique_ptr<MessagePageWidget> openMessagePage();
// The title row of the page's category i (0 is 全部信息).
MessageTreeItemWidget* categoryTitle(MessagePageWidget* page, int i);

}  // namespace message_test
