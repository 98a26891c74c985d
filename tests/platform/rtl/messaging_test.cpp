/*
 * Tests a message dispatcher that calls the listeners registered for a message's class in
 * subscription order. Subscribing returns an integer id used to unsubscribe. SendMessage takes a
 * sender and a message and disposes of the message unless told not to. Further cases cover
 * disposal when a listener raises, subscription changes made during a send, and the log capture
 * helper together with formatted logging.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/log.h"
#include "rtl/messaging.h"
#include "support/log_capture.h"

namespace {

using TTextMessage = rtl::TMessage<std::string>;

class TResetMessage : public rtl::TMessageBase {
public:
  // The optional flag is set in the destructor, so a test can see whether the manager disposed of
  // the message.
  explicit TResetMessage(bool* AFreed = nullptr) : FFreed(AFreed) {}
  ~TResetMessage() override {
    if (FFreed)
      *FFreed = true;
  }

private:
  bool* FFreed;
};

class TMessageSender : public rtl::TObject {};

TEST(MessageManager, DeliversToSubscribersOfExactlyThatClassInOrder) {
  rtl::TMessageManager manager;
  auto sender = rtl::MakeOwned<TMessageSender>();
  std::vector<std::string> calls;
  const int first =
      manager.SubscribeToMessage<TTextMessage>([&](rtl::TObject* ASender, rtl::TMessageBase* AMessage) {
        EXPECT_EQ(ASender, sender.get());
        calls.push_back("first " + static_cast<TTextMessage*>(AMessage)->Value());
      });
  const int second =
      manager.SubscribeToMessage(typeid(TTextMessage), [&](rtl::TObject*, rtl::TMessageBase* AMessage) {
        calls.push_back("second " + static_cast<TTextMessage*>(AMessage)->Value());
      });
  manager.SubscribeToMessage<TResetMessage>(
      [&](rtl::TObject*, rtl::TMessageBase*) { calls.push_back("reset"); });
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);

  manager.SendMessage(sender.get(), rtl::New<TTextMessage>("hello"));
  EXPECT_EQ(calls, (std::vector<std::string>{"first hello", "second hello"}));

  calls.clear();
  // Unsubscribing an id twice does nothing more the second time. Naming the wrong class for an id
  // removes nothing, so "second" still runs.
  manager.Unsubscribe<TTextMessage>(first);
  manager.Unsubscribe<TTextMessage>(first);
  manager.Unsubscribe<TResetMessage>(second);
  manager.SendMessage(sender.get(), rtl::New<TTextMessage>("again"));
  manager.SendMessage(nullptr, rtl::New<TResetMessage>());
  EXPECT_EQ(calls, (std::vector<std::string>{"second again", "reset"}));
  // A null message raises instead of being sent to nobody.
  EXPECT_THROW(manager.SendMessage(nullptr, nullptr), rtl::EArgumentNilException);
}

TEST(MessageManager, DisposesTheMessageOnlyWhenAskedAlsoWhenAListenerRaises) {
  rtl::TMessageManager manager;
  bool freed = false;
  TResetMessage kept(&freed);
  // With false, ownership stays with the caller, so a stack object can be sent.
  manager.SendMessage(nullptr, &kept, false);
  EXPECT_FALSE(freed);

  bool freedAfterFailure = false;
  manager.SubscribeToMessage<TResetMessage>(
      [](rtl::TObject*, rtl::TMessageBase*) { throw rtl::EAbort("listener failed"); });
  // The message is still disposed of while the listener's exception propagates.
  EXPECT_THROW(manager.SendMessage(nullptr, rtl::New<TResetMessage>(&freedAfterFailure)), rtl::EAbort);
  EXPECT_TRUE(freedAfterFailure);
}

TEST(MessageManager, AListenerUnsubscribedDuringSendingIsNotCalled) {
  rtl::TMessageManager manager;
  std::vector<std::string> calls;
  int later = 0;
  manager.SubscribeToMessage<TResetMessage>([&](rtl::TObject*, rtl::TMessageBase*) {
    calls.push_back("first");
    // The later listener, removed during the send, is not called. The one added during the send is
    // not called either.
    manager.Unsubscribe<TResetMessage>(later);
    manager.SubscribeToMessage<TResetMessage>(
        [&](rtl::TObject*, rtl::TMessageBase*) { calls.push_back("new"); });
  });
  later = manager.SubscribeToMessage<TResetMessage>(
      [&](rtl::TObject*, rtl::TMessageBase*) { calls.push_back("later"); });
  manager.SendMessage(nullptr, rtl::New<TResetMessage>());
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
  // DefaultManager hands back the same instance on each call.
  EXPECT_EQ(&rtl::TMessageManager::DefaultManager(), &rtl::TMessageManager::DefaultManager());
}

TEST(Log, CaptureCollectsLinesFromAnyThreadAndRestoresThePreviousSink) {
  // Captures nest. The inner one takes lines, including those from other threads, while it exists,
  // and after it ends the outer one receives them again.
  vtest::TLogCapture outer;
  {
    vtest::TLogCapture inner;
    rtl::Log::d("one");
    std::thread([] { rtl::Log::d("two"); }).join();
    EXPECT_EQ(inner.Lines(), (std::vector<std::string>{"one", "two"}));
  }
  rtl::Log::d("three");
  EXPECT_EQ(outer.Lines(), std::vector<std::string>{"three"});
}

} // namespace

namespace {

TEST(Log, FormattedLineAndVerbatimText) {
  vtest::TLogCapture capture;
  rtl::Log::d("loaded %d of %s", 3, "meshes");
  // A lone argument is written verbatim, not as a format, so % sequences pass through unchanged.
  rtl::Log::d("100% verbatim %d");
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"loaded 3 of meshes", "100% verbatim %d"}));
}

} // namespace
