// Shared set-up of the message tests: the simulator, an account signed in
// through the library (as the login dialog would), the current enterprise
// loaded into the data cache, and encrypted push payloads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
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

// The push client's thread carries this name.
constexpr const char* kPushClientThread = "ripl-client";
// Threads of this process with that name.
int threadsNamed(const std::string& name);
// Threads of this process besides Qt's pool workers: the request pools keep
// a worker that has run out of jobs for half a minute, waiting for the next
// one, so those come and go with the requests of any test. The push client's
// thread is a thread of its own and is counted.
std::set<int> threadIds();
// Those of them not in `before` ("id name, ..."); empty when none.
std::string threadsSince(const std::set<int>& before);
// The names of all threads of this process (for a failure's message).
std::string threadNames();

// The client id bound on a push connection that the simulator accepted after
// its first `skip` ones, or "": a connection that was let go can still look
// open and bound until the simulator reads its end.
std::string boundPushClientSince(int skip);

// The message centre's page, shown at 900 x 600, once its categories are in
// (fails the calling test otherwise).
std::unique_ptr<MessagePageWidget> openMessagePage();
// The title row of the page's category i (0 is 全部信息).
MessageTreeItemWidget* categoryTitle(MessagePageWidget* page, int i);

}  // namespace message_test
