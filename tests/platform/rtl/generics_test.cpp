/*
 * Checks the generic containers through their public calls. Lists, stacks, queues, thread lists
 * and dictionaries are driven step by step, and their contents, order and notification logs are
 * compared with expected values. Ownership tests use TTracked, which appends its name to a shared
 * vector when destroyed. That makes the order of frees visible and checkable, and the sanitizer
 * catches any double free or leak. The ExpectRaises helper checks both the exception type and its
 * exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "rtl/generics.h"

namespace {

using rtl::TCollectionNotification;

// An object that records when it is freed; ASan reports any double free or leak.
class TTracked : public rtl::TObject {
public:
  // AFreed may be null, in which case destruction is not recorded anywhere.
  explicit TTracked(std::string AName, std::vector<std::string>* AFreed = nullptr)
      : Name(std::move(AName)), FFreed(AFreed) {}
  ~TTracked() override {
    if (FFreed)
      FFreed->push_back(Name);
  }
  std::string Name;

private:
  std::vector<std::string>* FFreed;
};

// Maps each notification to one character so that a whole log can be written as short strings such
// as "+1" or "^2". Any other value maps to "?".
const char* ActionText(TCollectionNotification AAction) {
  switch (AAction) {
  case TCollectionNotification::cnAdded:
    return "+";
  case TCollectionNotification::cnRemoved:
    return "-";
  case TCollectionNotification::cnExtracted:
    return "^";
  default:
    return "?";
  }
}

// Copies the list through its iterators into a std::vector, so that EXPECT_EQ can compare and
// print the contents.
template <class T> std::vector<T> Items(const rtl::TList<T>& AList) {
  return {AList.begin(), AList.end()};
}

// Passes only if AAction throws TException whose Message() equals AMessage exactly. A normal
// return records a failure. An exception of any other type is not caught and escapes to the test.
template <class TException>
void ExpectRaises(const std::function<void()>& AAction, const std::string& AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "expected " << AMessage;
  } catch (const TException& e) {
    EXPECT_EQ(e.Message(), AMessage);
  }
}

// ---------------------------------------------------------------- lists

TEST(List, ChangesAreNotifiedInOrder) {
  rtl::TList<int> list;
  std::vector<std::string> log;
  // Trace: [1], [1,2], [3,1,2]. SetItem reports the old 1 as removed and then the new 4 as added,
  // giving [3,4,2]. Extract reports "^" rather than "-". Remove of an absent value returns -1 and
  // reports nothing. Clear reports the remaining items front to back.
  list.SetOnNotify([&](const int& AItem, TCollectionNotification AAction) {
    log.push_back(ActionText(AAction) + std::to_string(AItem));
  });
  list.Add(1);
  list.Add(2);
  list.Insert(0, 3);
  list.SetItem(1, 4);
  EXPECT_EQ(list.Extract(2), 2);
  EXPECT_EQ(list.Remove(9), -1);
  list.Add(5);
  list.Delete(0);
  EXPECT_EQ(Items(list), (std::vector<int>{4, 5}));
  list.Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"+1", "+2", "+3", "-1", "+4", "^2", "+5", "-3", "-4", "-5"}));
}

TEST(List, RearrangesItems) {
  struct TCase {
    const char* Name;
    std::function<void(rtl::TList<int>&)> Action;
    std::vector<int> Expected;
  };
  // Each case starts from a fresh [0,1,2,3,4]. Move takes the item out and reinserts it at the
  // target index: Move(4,1) gives [0,4,1,2,3]. DeleteRange(1,3) removes three items starting at
  // index 1. Insert at index Count (5) is allowed and appends. The sort comparator returns a
  // signed difference, and a negative result puts its first argument first.
  const TCase cases[] = {
      {"move forward", [](auto& l) { l.Move(0, 3); }, {1, 2, 3, 0, 4}},
      {"move back", [](auto& l) { l.Move(4, 1); }, {0, 4, 1, 2, 3}},
      {"exchange", [](auto& l) { l.Exchange(0, 4); }, {4, 1, 2, 3, 0}},
      {"sort descending", [](auto& l) { l.Sort([](int a, int b) { return b - a; }); }, {4, 3, 2, 1, 0}},
      {"delete range", [](auto& l) { l.DeleteRange(1, 3); }, {0, 4}},
      {"insert at end", [](auto& l) { l.Insert(5, 9); }, {0, 1, 2, 3, 4, 9}},
  };
  for (const TCase& c : cases) {
    rtl::TList<int> list{0, 1, 2, 3, 4};
    c.Action(list);
    EXPECT_EQ(Items(list), c.Expected) << c.Name;
  }
}

TEST(List, SortIsStable) {
  rtl::TList<std::pair<int, char>> list{{1, 'a'}, {0, 'b'}, {1, 'c'}, {0, 'd'}};
  // The comparator looks only at .first, so each pair of equal keys must keep its input order: 'b'
  // stays before 'd', and 'a' stays before 'c'.
  list.Sort([](const auto& a, const auto& b) { return a.first - b.first; });
  EXPECT_EQ(Items(list), (std::vector<std::pair<int, char>>{{0, 'b'}, {0, 'd'}, {1, 'a'}, {1, 'c'}}));
}

TEST(List, BadIndexRaisesArgumentOutOfRange) {
  // Every case runs on [1,2,3], so Count is 3. Reading, setting, deleting or moving at index 3 is
  // out of range. Insert(4) is past the end, although Insert at Count is valid. DeleteRange(2,2)
  // asks for indexes 2 and 3.
  const std::vector<std::pair<const char*, std::function<void(rtl::TList<int>&)>>> cases = {
      {"read -1", [](auto& l) { (void)l[-1]; }},
      {"read Count", [](auto& l) { (void)l[3]; }},
      {"delete Count", [](auto& l) { l.Delete(3); }},
      {"insert past end", [](auto& l) { l.Insert(4, 0); }},
      {"set Count", [](auto& l) { l.SetItem(3, 0); }},
      {"exchange", [](auto& l) { l.Exchange(0, 3); }},
      {"move", [](auto& l) { l.Move(3, 0); }},
      {"delete range", [](auto& l) { l.DeleteRange(2, 2); }},
      {"first of empty", [](auto& l) { l.Clear(), (void)l.First(); }},
      {"last of empty", [](auto& l) { l.Clear(), (void)l.Last(); }},
  };
  for (const auto& [name, action] : cases) {
    SCOPED_TRACE(name);
    rtl::TList<int> list{1, 2, 3};
    ExpectRaises<rtl::EArgumentOutOfRangeException>([&] { action(list); }, "Argument out of range");
  }
}

TEST(ObjectList, FreesWhatItOwnsAndHandsOutExtracted) {
  std::vector<std::string> freed;
  auto make = [&](const char* AName) { return rtl::New<TTracked>(AName, &freed); };
  TTracked* extracted = nullptr;
  {
    rtl::TObjectList<TTracked> list;
    TTracked* b = make("b");
    TTracked* c = make("c");
    TTracked* e = make("e");
    // [a,b,c,d,e]: Delete and Remove free a and b. Extract hands c back unfreed and leaves [d,e].
    // SetItem frees the d it replaces, so the expected frees are a, b and d.
    list.AddRange({make("a"), b, c, make("d"), e});
    list.Delete(0);
    list.Remove(b);
    extracted = list.Extract(c);
    list.SetItem(0, make("d2"));
    list.SetItem(0, list[0]); // the same object again: kept, not freed
    EXPECT_EQ(freed, (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(list[0]->Name, "d2");

    // With ownership off, Remove(e) drops e without freeing it, so the test must free e itself.
    // Turning ownership back on still makes the destructor free d2, which is the last freed.
    list.SetOwnsObjects(false);
    list.Remove(e);
    list.SetOwnsObjects(true);
    e->Free();
  }
  EXPECT_EQ(freed, (std::vector<std::string>{"a", "b", "d", "e", "d2"}));
  // The extracted object is still alive because the list never freed it, and the test frees it
  // here.
  EXPECT_EQ(extracted->Name, "c");
  extracted->Free();
}

TEST(StackAndQueue, KeepTheirOrderAndRaiseWhenEmpty) {
  rtl::TStack<int> stack;
  rtl::TQueue<int> queue;
  for (int i = 1; i <= 3; ++i) {
    stack.Push(i);
    queue.Enqueue(i);
  }
  EXPECT_EQ(stack.Peek(), 3);
  EXPECT_EQ(queue.Peek(), 1);
  std::vector<int> popped, dequeued;
  while (!stack.IsEmpty())
    popped.push_back(stack.Pop());
  while (queue.Count() > 0)
    dequeued.push_back(queue.Dequeue());
  EXPECT_EQ(popped, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(dequeued, (std::vector<int>{1, 2, 3}));

  // All four calls on the emptied containers raise EListError, and the message names the container
  // kind.
  ExpectRaises<rtl::EListError>([&] { stack.Pop(); }, "Stack is empty");
  ExpectRaises<rtl::EListError>([&] { (void)stack.Peek(); }, "Stack is empty");
  ExpectRaises<rtl::EListError>([&] { queue.Dequeue(); }, "Queue is empty");
  ExpectRaises<rtl::EListError>([&] { (void)queue.Peek(); }, "Queue is empty");
}

TEST(ThreadList, AddsFromManyThreadsWithoutDuplicates) {
  rtl::TThreadList<int> list;
  std::vector<std::thread> workers;
  // Four threads each add 0..499, 2000 adds in all. A count of 500 shows that the default
  // duplicate setting drops repeats and that no add is lost to a race.
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        list.Add(i);
    });
  for (std::thread& worker : workers)
    worker.join();
  {
    // The guard holds the lock until the end of the block, and Add on the same thread then takes
    // the lock again without blocking.
    auto locked = list.Locked();
    EXPECT_EQ(locked->Count(), 500);
    list.Add(500); // the lock is re-entrant
    EXPECT_EQ(locked->Last(), 500);
  }
  list.SetDuplicates(rtl::TDuplicates::dupError);
  ExpectRaises<rtl::EListError>([&] { list.Add(7); }, "Duplicates not allowed");
  list.Remove(7);
  // LockList returns the locked list and must be paired with UnlockList.
  EXPECT_FALSE(list.LockList().Contains(7));
  list.UnlockList();
}

// ---------------------------------------------------------------- dictionaries

std::string KeyOrder(const rtl::TStringDictionary<int>& ADictionary) {
  std::string order;
  for (const auto& [key, value] : ADictionary)
    order += key + "=" + std::to_string(value) + " ";
  return order;
}

// Traces: removing b and adding it again puts b last (a=0 c=2 b=4). AddOrSetValue on an existing
// key keeps its position (a=2 b=1). On an absent key it appends, like Add (b=4 a=5).
TEST(Dictionary, InsertionOrderSurvivesRemovalAndReinsertion) {
  // Script: "+k" adds k, "-k" removes it, "=k" adds or sets it; each step's value is its position.
  struct TCase {
    std::vector<std::string> Script;
    std::string Expected;
  };
  const TCase cases[] = {
      {{"+a", "+b", "+c", "-b", "+b"}, "a=0 c=2 b=4 "},
      {{"+a", "+b", "+c", "-c", "+d"}, "a=0 b=1 d=4 "},
      {{"+a", "+b", "=a"}, "a=2 b=1 "},
      {{"+a", "+b", "-a", "-b", "+b", "=a"}, "b=4 a=5 "},
      {{"+x", "-x", "+x", "-x", "+y"}, "y=4 "},
  };
  for (const TCase& c : cases) {
    rtl::TStringDictionary<int> dictionary;
    for (int step = 0; step < static_cast<int>(c.Script.size()); ++step) {
      const std::string key = c.Script[step].substr(1);
      switch (c.Script[step][0]) {
      case '+':
        dictionary.Add(key, step);
        break;
      case '-':
        EXPECT_TRUE(dictionary.Remove(key));
        break;
      default:
        dictionary.AddOrSetValue(key, step);
      }
    }
    EXPECT_EQ(KeyOrder(dictionary), c.Expected);
  }
}

// Random operations checked against a plain vector of pairs, across index growth, tombstones,
// compaction and probe chains that deletions must close.
TEST(Dictionary, MatchesAnOrderedReferenceUnderRandomOperations) {
  std::mt19937 random(20240611);
  rtl::TStringDictionary<int> dictionary;
  std::vector<std::pair<std::string, int>> reference;
  auto findReference = [&](const std::string& AKey) {
    return std::find_if(reference.begin(), reference.end(), [&](const auto& p) { return p.first == AKey; });
  };
  for (int step = 0; step < 40000; ++step) {
    // The first 20000 steps spread over 3000 keys to grow the dictionary. The last 20000 churn
    // only 40 keys, so the same slots are removed and refilled many times.
    const int keySpace = step < 20000 ? 3000 : 40;
    const std::string key = "k" + std::to_string(random() % keySpace);
    const auto found = findReference(key);
    // Cases 0 and 1 are TryAdd, so adds take half the operations. Case 2 is AddOrSetValue, and
    // case 3 is Remove. Each result is checked against whether the reference holds the key.
    switch (random() % 4) {
    case 0:
    case 1:
      EXPECT_EQ(dictionary.TryAdd(key, step), found == reference.end());
      if (found == reference.end())
        reference.emplace_back(key, step);
      break;
    case 2:
      dictionary.AddOrSetValue(key, step);
      if (found == reference.end())
        reference.emplace_back(key, step);
      else
        found->second = step;
      break;
    default:
      EXPECT_EQ(dictionary.Remove(key), found != reference.end());
      if (found != reference.end())
        reference.erase(found);
    }
    // A full comparison runs every 997 steps, starting at step 0. It checks count, iteration order
    // against the reference's insertion order, and lookup of each key.
    if (step % 997 != 0)
      continue;
    ASSERT_EQ(dictionary.Count(), static_cast<int>(reference.size()));
    std::vector<std::pair<std::string, int>> actual;
    for (const auto& [k, v] : dictionary)
      actual.emplace_back(k, v);
    ASSERT_EQ(actual, reference) << "step " << step;
    for (const auto& [k, v] : reference)
      ASSERT_EQ(dictionary.Items(k), v) << k;
  }
}

TEST(Dictionary, MissingAndDuplicateKeysRaise) {
  rtl::TStringDictionary<int> dictionary;
  dictionary.Add("a", 1);
  ExpectRaises<rtl::EListError>([&] { dictionary.Add("a", 2); }, "Duplicates not allowed");
  ExpectRaises<rtl::EListError>([&] { (void)dictionary.Items("b"); }, "Item not found");
  // SetItem on a missing key raises instead of adding, unlike AddOrSetValue.
  ExpectRaises<rtl::EListError>([&] { dictionary.SetItem("b", 1); }, "Item not found");
  EXPECT_EQ(dictionary.Items("a"), 1);
  int value = 0;
  EXPECT_FALSE(dictionary.TryGetValue("b", value));
  EXPECT_FALSE(dictionary.Remove("b"));
  EXPECT_FALSE(dictionary.ExtractPair("b").has_value());
}

TEST(Dictionary, FindsStringKeysByViewAndOptionallyIgnoringCase) {
  rtl::TStringDictionary<int> exact;
  rtl::TCaseInsensitiveDictionary<int> folded;
  for (const char* key : {"Position", "Scale", "RollAngle"}) {
    exact.Add(key, static_cast<int>(exact.Count()));
    folded.Add(key, static_cast<int>(folded.Count()));
  }
  const std::string_view text = "xx.Scale.yy";
  // substr(3,5) is the view "Scale" inside the larger text, and the lookup finds it with no
  // separate string.
  EXPECT_EQ(exact.Items(text.substr(3, 5)), 1);
  EXPECT_FALSE(exact.ContainsKey(std::string_view("position")));
  EXPECT_EQ(folded.Items(std::string_view("POSITION")), 0);
  EXPECT_EQ(folded.Items("rollangle"), 2);
  ExpectRaises<rtl::EListError>([&] { folded.Add("SCALE", 9); }, "Duplicates not allowed");
  // The folded dictionary matches "SCALE" to the stored "Scale", so AddOrSetValue updates that
  // entry's value to 9. The key keeps its original spelling and its place.
  folded.AddOrSetValue("SCALE", 9);
  EXPECT_EQ(folded.Keys().ToArray(), (std::vector<std::string>{"Position", "Scale", "RollAngle"}));
  EXPECT_EQ(folded.Values().ToArray(), (std::vector<int>{0, 9, 2}));
}

TEST(Dictionary, ReportsKeysAndValuesIncludingReplacement) {
  std::vector<std::string> log;
  rtl::TStringDictionary<int> dictionary;
  // Replacing a value, by AddOrSetValue or by SetItem, reports only the old value as removed and
  // the new value as added, with no key event. Extract reports the key and then the value with
  // "^". Clear reports the remaining entries in insertion order.
  dictionary.SetOnKeyNotify([&](const std::string& AKey, TCollectionNotification AAction) {
    log.push_back(std::string("key") + ActionText(AAction) + AKey);
  });
  dictionary.SetOnValueNotify([&](const int& AValue, TCollectionNotification AAction) {
    log.push_back(std::string("value") + ActionText(AAction) + std::to_string(AValue));
  });
  dictionary.Add("a", 1);
  dictionary.AddOrSetValue("a", 2);
  dictionary.SetItem("a", 3);
  dictionary.Add("b", 4);
  dictionary.Add("c", 5);
  EXPECT_EQ(dictionary.ExtractPair("b")->Value, 4);
  dictionary.Remove("a");
  dictionary.Add("d", 6);
  dictionary.Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"key+a",   "value+1", "value-1", "value+2", "value-2",
                                           "value+3", "key+b",   "value+4", "key+c",   "value+5",
                                           "key^b",   "value^4", "key-a",   "value-3", "key+d",
                                           "value+6", "key-c",   "value-5", "key-d",   "value-6"}));
}

TEST(ObjectDictionary, FreesOwnedValuesOnRemovalReplacementAndDestruction) {
  std::vector<std::string> freed;
  auto make = [&](const char* AName) { return rtl::New<TTracked>(AName, &freed); };
  TTracked* extracted = nullptr;
  {
    std::vector<std::string> notified; // outlives the dictionary, whose destruction still reports
    rtl::TObjectDictionary<std::string, TTracked*> dictionary({rtl::TDictionaryOwnership::doOwnsValues});
    dictionary.SetOnValueNotify([&](TTracked* const& AValue, TCollectionNotification AAction) {
      notified.push_back(ActionText(AAction) + AValue->Name);
    });
    dictionary.Add("one", make("one"));
    // Replacing "one" frees it and logs "-one" and "+one'". Setting the same pointer again logs
    // nothing and frees nothing.
    dictionary.AddOrSetValue("one", make("one'"));
    dictionary.AddOrSetValue("one", dictionary.Items("one")); // the same object again: kept
    dictionary.Add("two", make("two"));
    dictionary.Add("three", make("three"));
    dictionary.Remove("two");
    extracted = dictionary.ExtractPair("three")->Value;
    dictionary.Add("four", make("four"));
    EXPECT_EQ(freed, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(notified, (std::vector<std::string>{"+one", "-one", "+one'", "+two", "+three", "-two", "^three",
                                                  "+four"}));
  }
  // Destruction frees the remaining owned values in insertion order. The extracted "three" is left
  // for the test to free.
  EXPECT_EQ(freed, (std::vector<std::string>{"one", "two", "one'", "four"}));
  extracted->Free();
}

TEST(ObjectDictionary, FreesOwnedKeysAndRefusesToOwnPlainValues) {
  std::vector<std::string> freed;
  {
    rtl::TObjectDictionary<TTracked*, int> dictionary({rtl::TDictionaryOwnership::doOwnsKeys});
    TTracked* first = rtl::New<TTracked>("first", &freed);
    dictionary.Add(first, 1);
    dictionary.Add(rtl::New<TTracked>("second", &freed), 2);
    // With doOwnsKeys, removing an entry frees its key object.
    dictionary.Remove(first);
    EXPECT_EQ(freed, std::vector<std::string>{"first"});
  }
  EXPECT_EQ(freed, (std::vector<std::string>{"first", "second"}));
  // Owning values needs an object value type, so asking to own int values raises EInvalidCast at
  // construction.
  EXPECT_THROW((rtl::TObjectDictionary<std::string, int>({rtl::TDictionaryOwnership::doOwnsValues})),
               rtl::EInvalidCast);
}

} // namespace
