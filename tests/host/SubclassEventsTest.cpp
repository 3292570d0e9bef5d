// Program subclasses that implement a plug-in class's events: the handlers
// are known from the moment an object exists, so constructor hooks fetch
// them; per-object handlers still serve classes that implement nothing.
#include <string>

#include "TestHost.h"

namespace vttest {
namespace {

// Registers a small class with two events and subclasses that implement some of them, then checks
// which handler a call reaches. The constructor hook fetches both handlers and keeps them in the
// object's data; Ring uses the kept pointer, while RingNow asks the host again on each call.
// Comparing the two shows whether a handler was known when the object was made or was set later.
// Superclasses are registered before their subclasses, and the class definitions are globals
// because the hook and methods read them.
template <class F>
REALproc P(F* f) {
  return reinterpret_cast<REALproc>(f);
}

using GetEventProc = REALproc (*)(REALobject, PluginEventRecord*);
using RingProc = int64_t (*)(REALobject, int64_t);

// "Alarm" stands for a plug-in class: its hook fetches its handlers, one
// through each of the host's two names for the entry.
PluginEventRecord AlarmEvents[] = {
    {"OnRing(x as Integer) as Integer", 0, {}},
    {"OnStop()", 0, {}},
};
struct AlarmData {
  RingProc ring;  // fetched by the hook
  REALproc stop;  // fetched by the hook
};
// SetUp assigns the Alarm definitions afresh for each test, so no values from an earlier host
// remain in them.
REALclassDefinition AlarmClass{}, LoudAlarmClass{}, QuietAlarmClass{}, EchoClass{}, BadClass{};

// An object's AlarmData lies dataOffset bytes from its start. AlarmClass supplies the offset for
// subclass objects too, since the data belongs to that class.
AlarmData* A(REALobject o) { return reinterpret_cast<AlarmData*>(reinterpret_cast<char*>(o) + AlarmClass.dataOffset); }
GetEventProc Entry(const char* name) { return reinterpret_cast<GetEventProc>(Host::current().resolve(name)); }

// The event records passed here are the same array entries that AlarmClass registers, not copies
// with equal text. An event without a handler gives null, and the null is kept.
void Alarm_Hook(REALobject o) {
  A(o)->ring = reinterpret_cast<RingProc>(Entry("GetEventInstance")(o, &AlarmEvents[0]));
  A(o)->stop = Entry("REALGetEventInstance")(o, &AlarmEvents[1]);
}
// The result -1 means that no handler was there when the hook ran. The handlers used here return
// other values for the arguments given, so it cannot be mistaken for an answer.
int64_t Alarm_Ring(REALobject o, int64_t x) { return A(o)->ring ? A(o)->ring(o, x) : -1; }
int64_t Alarm_RingNow(REALobject o, int64_t x) {
  auto ring = reinterpret_cast<RingProc>(Entry("REALGetEventInstance")(o, &AlarmEvents[0]));
  return ring ? ring(o, x) : -1;
}
bool Alarm_HasStop(REALobject o) { return A(o)->stop != nullptr; }

PluginMethodRecord AlarmMethods[] = {
    {P(Alarm_Ring), nullptr, "Ring(x as Integer) as Integer", 4, 0, nullptr},
    {P(Alarm_RingNow), nullptr, "RingNow(x as Integer) as Integer", 4, 0, nullptr},
    {P(Alarm_HasStop), nullptr, "HasStop() as Boolean", 4, 0, nullptr},
};

// The two handlers differ in their result, so a test can tell which one ran: 3 gives 30 from Loud
// and 3 from Echo.
int64_t Loud(REALobject, int64_t x) { return x * 10; }
int64_t Echo(REALobject, int64_t x) { return x; }
void Stop(REALobject) {}

REALclassDefinition Class(const char* name, const char* super) {
  // The empty braces zero every field not set here, so a class has no methods, events, data or
  // hook until its caller adds them.
  REALclassDefinition def{};
  def.version = 13;
  def.name = name;
  def.superName = super;
  return def;
}

class SubclassEventsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    AlarmClass = Class("Alarm", nullptr);
    AlarmClass.dataSize = sizeof(AlarmData);
    AlarmClass.constructor = Alarm_Hook;
    AlarmClass.methods = AlarmMethods;
    AlarmClass.methodCount = std::size(AlarmMethods);
    AlarmClass.events = AlarmEvents;
    AlarmClass.eventCount = std::size(AlarmEvents);
    host->registerClass(&AlarmClass);
    // LoudAlarm implements OnRing; QuietAlarm, its subclass, inherits it.
    LoudAlarmClass = Class("LoudAlarm", "Alarm");
    // The table is static and so outlives SetUp.
    static const vthost::EventHandlerRecord kLoud[] = {{"OnRing(x as Integer) as Integer", P(Loud)}};
    host->registerClass(&LoudAlarmClass, kLoud);
    QuietAlarmClass = Class("QuietAlarm", "LoudAlarm");
    host->registerClass(&QuietAlarmClass);
  }
};

TEST_F(SubclassEventsTest, ConstructorHooksSeeTheHandlersOfTheClass) {
  Object loud = host->newInstance("LoudAlarm"), quiet = host->newInstance("QuietAlarm");
  Object plain = host->newInstance("Alarm");
  EXPECT_EQ(loud.call<int64_t>("Ring(x as Integer) as Integer", int64_t{4}), 40);
  // QuietAlarm has no handlers of its own, so the lookup has to go up to LoudAlarm, where 4 * 10 =
  // 40.
  EXPECT_EQ(quiet.call<int64_t>("Ring(x as Integer) as Integer", int64_t{4}), 40) << "inherited from LoudAlarm";
  EXPECT_EQ(plain.call<int64_t>("Ring(x as Integer) as Integer", int64_t{4}), -1);
  EXPECT_FALSE(loud.call<bool>("HasStop() as Boolean")) << "OnStop is not implemented";
  // Made through the host entry, as a plug-in makes objects.
  auto classRef = reinterpret_cast<REALclassRef (*)(const char*)>(host->resolve("REALGetClassRef"));
  // Objects made by this entry must run the hook with the class handlers in place as well, or Ring
  // would return -1 and not 20.
  auto newWith = reinterpret_cast<REALobject (*)(REALclassRef)>(host->resolve("REALnewInstanceWithClass"));
  Object made = Object::Adopt(newWith(classRef("LoudAlarm")));
  EXPECT_EQ(made.call<int64_t>("Ring(x as Integer) as Integer", int64_t{2}), 20);
}

TEST_F(SubclassEventsTest, PerObjectHandlersServeTheRest) {
  Object plain = host->newInstance("Alarm"), loud = host->newInstance("LoudAlarm");
  host->setEventHandler(plain, "OnRing(x as Integer) as Integer", P(Echo));
  EXPECT_EQ(plain.call<int64_t>("RingNow(x as Integer) as Integer", int64_t{7}), 7);
  // The hook kept a null pointer when the object was made, and setting a handler later does not
  // refresh it. RingNow asks again and so finds Echo.
  EXPECT_EQ(plain.call<int64_t>("Ring(x as Integer) as Integer", int64_t{7}), -1) << "set after the hook ran";
  // An event the class implements cannot be handled per object; another can.
  EXPECT_THROW(host->setEventHandler(loud, "OnRing(x as Integer) as Integer", P(Echo)), vthost::CallError);
  host->setEventHandler(loud, "OnStop()", P(Stop));
  EXPECT_EQ(loud.call<int64_t>("RingNow(x as Integer) as Integer", int64_t{1}), 10);
}

TEST_F(SubclassEventsTest, BadImplementationsAreProblems) {
  // This must come before the registrations below, which are meant to record problems.
  expectNoProblems = false;
  static const vthost::EventHandlerRecord kBad[] = {
      {"OnRing(x as Integer)", P(Echo)},             // not the declared signature
      {"OnNothing()", P(Stop)},                      // no such event
      {"OnStop()", nullptr},                         // no handler
      {"OnStop()", P(Stop)},                         // fine
      {"OnStop()", P(Stop)},                         // twice
      {"OnRing(x as Integer) as Integer", P(Echo)},  // LoudAlarm implements it
  };
  BadClass = Class("BadAlarm", "LoudAlarm");
  // One bad entry does not stop the rest of the table or the class itself from being registered,
  // so a single call can produce all five messages.
  host->registerClass(&BadClass, kBad);
  static const vthost::EventHandlerRecord kOrphan[] = {{"OnRing(x as Integer) as Integer", P(Echo)}};
  EchoClass = Class("Orphan", nullptr);
  host->registerClass(&EchoClass, kOrphan);
  std::string all = Problems();
  for (const char* expected :
       {"class BadAlarm: no superclass declares the event \"OnRing(x as Integer)\"",
        "class BadAlarm: no superclass declares the event \"OnNothing()\"",
        "class BadAlarm: the handler of \"OnStop()\" is null", "class BadAlarm: \"OnStop()\" is implemented already",
        "class BadAlarm: \"OnRing(x as Integer) as Integer\" is implemented already",
        "class Orphan: no superclass declares the event"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\nin:\n" << all;
  }
  // What was valid still counts.
  Object bad = host->newInstance("BadAlarm");
  // The valid OnStop entry took effect although a null one came before it and a duplicate after
  // it.
  EXPECT_TRUE(bad.call<bool>("HasStop() as Boolean"));
  // The refused Echo would have given 3; the answer 30 shows that the handler inherited from
  // LoudAlarm is still used.
  EXPECT_EQ(bad.call<int64_t>("Ring(x as Integer) as Integer", int64_t{3}), 30);
}

}  // namespace
}  // namespace vttest
