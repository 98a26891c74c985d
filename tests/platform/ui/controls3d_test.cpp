/*
 * Checks the 3D control layer through its public behaviour: position change events, how rotation
 * angles turn a control and read back, local and absolute matrices, property access by dotted
 * name, cameras, lights joining a viewport, proxy sources, form-text event binding and ray-plane
 * intersection. TChangeLog and TClickForm are helper classes declared with the rtl class macros,
 * so positions can bind their handlers and the form reader can find TClickForm's methods by name.
 * Each test builds its own controls with MakeOwned or New and compares results against values
 * computed independently, often quaternion matrices or hand-traced points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/form_text.h"
#include "rtl/methods.h"
#include "rtl/properties.h"
#include "support/test_viewport.h"
#include "ui/context3d.h"
#include "ui/controls3d.h"

namespace c3dtest {

// Counts the change events of a TPosition3D.
class TChangeLog : public rtl::TObject {
  RTL_CLASS(TChangeLog, rtl::TObject)
public:
  TChangeLog() = default;
  // Gathers one token per event in call order, so a test compares the whole string; an empty log
  // means no handler ran.
  std::string FLog;
  void Changed(rtl::TObject*) { FLog += "change;"; }
  void ChangedX(rtl::TObject*) { FLog += "x;"; }
};
RTL_DEFINE_CLASS(TChangeLog, "Test.Controls3D")

// A form root whose methods its form text binds to events by name.
class TClickForm : public ui::TControl3D {
  RTL_CLASS(TClickForm, ui::TControl3D)
public:
  using TControl3D::TControl3D;
  // FClicks counts every FormClick call, whichever event is bound to it; FSender keeps the last
  // sender so a test can check the form passed itself.
  int FClicks = 0;
  rtl::TObject* FSender = nullptr;
  void FormClick(rtl::TObject* ASender) {
    ++FClicks;
    FSender = ASender;
  }
  // Takes an int, so no notify event fits it; the read-error test uses it for the "does not match"
  // case.
  void Resize(int) {}
  int FDowns = 0, FRenders = 0;
  // Its parameter list fits OnMouseDown, so form text can bind it to that event and to no event of
  // another type.
  void FormMouseDown(rtl::TObject*, ui::TMouseButton, ui::TShiftState, float, float, const rtl::TVector3D&,
                     const rtl::TVector3D&) {
    ++FDowns;
  }
  void FormRender(rtl::TObject*, ui::TContext3D*) { ++FRenders; }
  // The form reader resolves handler names only against this list; a name missing from it fails
  // with "does not exist".
  static void RegisterMethods(rtl::TMethodList& AList) {
    AList.Add("FormClick", &TClickForm::FormClick);
    AList.Add("Resize", &TClickForm::Resize);
    AList.Add("FormMouseDown", &TClickForm::FormMouseDown);
    AList.Add("FormRender", &TClickForm::FormRender);
  }
};
// No property registration is given, only the method list.
RTL_DEFINE_CLASS(TClickForm, "Test.Controls3D", nullptr, &TClickForm::RegisterMethods)

} // namespace c3dtest

namespace {

using namespace rtl;
using namespace ui;
using c3dtest::TChangeLog;
using c3dtest::TClickForm;

// Converts degrees to radians in float, e.g. 10 * kDeg is about 0.1745.
constexpr float kDeg = float(std::numbers::pi / 180);

// Compares each coordinate separately, because rotations built from float trigonometry rarely come
// out exact.
void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, double ATolerance = 1e-5) {
  EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
  EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
  EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

// The streamed "m" label uses 1-based row and column, so r = 3, c = 0 is reported as m41.
void ExpectNear(const TMatrix3D& AActual, const TMatrix3D& AExpected, double ATolerance = 1e-5) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(AActual(r, c), AExpected(r, c), ATolerance) << "m" << r + 1 << c + 1;
}

TEST(Position3D, NotifiesOnlyOnChange) {
  struct TCase {
    const char* Name;
    // Chooses whether OnChangeX is bound as well as OnChange.
    bool WithX;
    void (*Act)(TPosition3D&);
    const char* Expected;
  };
  // Reading the table: a change to X goes to OnChangeX in place of OnChange when it is bound,
  // while Y, whole points, vectors and Assign still go to OnChange.
  const TCase cases[] = {
      {"X without OnChangeX", false, [](TPosition3D& P) { P.SetX(1); }, "change;"},
      {"X with OnChangeX", true, [](TPosition3D& P) { P.SetX(1); }, "x;"},
      {"Y with only OnChangeX", true, [](TPosition3D& P) { P.SetY(1); }, "change;"},
      {"Point", true,
       [](TPosition3D& P) {
         P.SetPoint({1, 2, 3});
       },
       "change;"},
      {"Vector", true,
       [](TPosition3D& P) {
         P.SetVector({1, 2, 3, 9});
       },
       "change;"},
      {"an equal value", true,
       [](TPosition3D& P) {
         // A fresh position is at the origin, so both calls set the value it already has and the
         // log must stay empty.
         P.SetX(0);
         P.SetPoint({0, 0, 0});
       },
       ""},
      {"SetPointNoChange", true,
       [](TPosition3D& P) {
         // Stores the point without calling either handler.
         P.SetPointNoChange({4, 5, 6});
       },
       ""},
      {"Assign", true,
       [](TPosition3D& P) {
         // The source has no handlers; only P, the destination, reports the copy.
         TPosition3D source({7, 8, 9});
         P.Assign(&source);
       },
       "change;"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh log and position for every case, freed at the end of the iteration, so no case sees
    // another's events.
    auto log = MakeOwned<TChangeLog>();
    auto position = MakeOwned<TPosition3D>();
    position->OnChange = TNotifyEvent(log.get(), &TChangeLog::Changed);
    if (c.WithX)
      position->OnChangeX = TNotifyEvent(log.get(), &TChangeLog::ChangedX);
    c.Act(*position);
    EXPECT_EQ(log->FLog, c.Expected);
  }
  // Outside the table: Assign copies the coordinates, and the vector form reads W as 1.
  TPosition3D source({7, 8, 9}), dest;
  dest.Assign(&source);
  EXPECT_EQ(dest.Point(), (TPoint3D{7, 8, 9}));
  EXPECT_EQ(dest.Vector(), (TVector3D{7, 8, 9, 1}));
}

TEST(Control3D, DefaultsAndTheYawTurnIsIncremental) {
  auto control = MakeOwned<TControl3D>(nullptr);
  EXPECT_EQ(control->Scale()->Point(), (TPoint3D{1, 1, 1}));
  EXPECT_EQ(control->Width(), 1);
  EXPECT_TRUE(control->HitTest());
  EXPECT_TRUE(control->ZWrite());
  EXPECT_TRUE(control->VisibleContextMenu());
  EXPECT_FALSE(control->Opaque());
  EXPECT_FALSE(control->IsFocused());
  EXPECT_EQ(control->Projection(), TProjection::Camera);

  // 370 degrees is one full turn plus 10: the quaternion matches a 10-degree turn about Y, the
  // saved angle keeps 370 and the property reads back 10.
  control->RotationAngle()->SetY(370);
  const TQuaternion3D ten = TQuaternion3D::Create({0, 1, 0}, 10 * kDeg);
  EXPECT_NEAR(control->Quaternion().ImagPart.Y, ten.ImagPart.Y, 1e-6);
  EXPECT_NEAR(control->Quaternion().RealPart, ten.RealPart, 1e-6);
  EXPECT_EQ(control->SavedRotationAngle().Y, 370);
  EXPECT_FLOAT_EQ(control->RotationAngle()->Y(), 10);
  ExpectNear(control->LocalMatrix(), ten.ToMatrix());
  // A further 20 degrees turns by the difference only.
  control->RotationAngle()->SetY(30);
  ExpectNear(control->LocalMatrix(), TQuaternion3D::Create({0, 1, 0}, 30 * kDeg).ToMatrix());
}

// A setting reads back with each angle that turned the control brought into 0 to 360; an angle
// equal to the one last applied turns nothing and reads back as set, as the guide says.
TEST(Control3D, AnglesReadBackIntoZeroTo360OnlyWhenTheyTurn) {
  auto control = MakeOwned<TControl3D>(nullptr);
  // Each step sets an angle triple and states what the property must read afterwards; steps run in
  // order on one control.
  const struct {
    TPoint3D Set, Read;
  } steps[] = {
      {{-50, 30, 0}, {310, 30, 0}},        // unturned: every changed angle is brought into 0 to 360
      {{-50, 30, 0}, {-50, 30, 0}},        // the same setting again turns nothing and is kept as set
      {{-40, 30, 0}, {320, 30, 0}},        // only the changed angle is brought into range
      {{-40, 400, -720}, {-40, 40, -720}}, // a change by whole turns turns nothing either
  };
  // Worked last step: X is -40, equal to the last applied value, so it is kept; Y goes from 30 to
  // 400, turns by 370 and reads back 40; Z goes from 0 to -720, two whole turns, so it turns
  // nothing and stays -720.
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.Set));
    // Captured first so a setting that reads back unchanged can be shown to leave the matrix
    // alone.
    const TMatrix3D before = control->LocalMatrix();
    control->RotationAngle()->SetPoint(step.Set);
    EXPECT_EQ(control->RotationAngle()->Point(), step.Read);
    // Only the repeated setting in step two reads back exactly as set, so only it gets the matrix
    // check.
    if (step.Set == step.Read) {
      EXPECT_EQ(control->LocalMatrix(), before) << "a repeated setting turned the control";
    }
  }
}

TEST(Control3D, TransformTable) {
  {
    SCOPED_TRACE("a rotation centre moves the origin");
    auto control = MakeOwned<TControl3D>(nullptr);
    // The origin lies 1 unit left of the centre at (1, 0, 0); a 180-degree turn about Z puts it 1
    // unit to the right, at (2, 0, 0).
    control->RotationCenter()->SetPoint({1, 0, 0});
    control->RotationAngle()->SetZ(180);
    ExpectNear(TPoint3D{} * control->LocalMatrix(), {2, 0, 0});
  }
  {
    SCOPED_TRACE("a scale within 0.0001 of 1 counts as 1");
    auto control = MakeOwned<TControl3D>(nullptr);
    // 1.00005 is within 0.0001 of 1, so the matrix is exactly the identity, which is why EXPECT_EQ
    // is used here and not a tolerance.
    control->Scale()->SetPoint({1.00005f, 1, 1});
    EXPECT_EQ(control->LocalMatrix(), TMatrix3D::Identity());
    control->Scale()->SetPoint({2, 1, 1});
    EXPECT_EQ(control->LocalMatrix(), TMatrix3D::CreateScaling({2, 1, 1}));
  }
  {
    SCOPED_TRACE("the child's local matrix comes first");
    auto parent = MakeOwned<TDummy>(nullptr);
    // The parent sits at z 5 and is turned 90 degrees about Y, which takes +X to -Z here, so the
    // child at x 1 ends at (0, 0, 5 - 1) = (0, 0, 4).
    parent->Position()->SetPoint({0, 0, 5});
    parent->RotationAngle()->SetY(90);
    // New takes the owner; joining the parent's hierarchy is the separate SetParent call.
    auto* child = New<TDummy>(parent.get());
    child->SetParent(parent.get());
    child->Position()->SetPoint({1, 0, 0});
    ExpectNear(child->AbsolutePosition(), TPoint3D{1, 0, 0} * parent->AbsoluteMatrix());
    ExpectNear(child->AbsolutePosition(), {0, 0, 4});
    ExpectNear(child->AbsoluteMatrix(), child->LocalMatrix() * parent->AbsoluteMatrix());
    // Moving the child by absolute position solves for its local position; converting that same
    // point back to local space gives the child's own origin.
    child->SetAbsolutePosition({0, 0, 7});
    ExpectNear(child->AbsolutePosition(), {0, 0, 7});
    ExpectNear(child->AbsoluteToLocal3D({0, 0, 7}), {0, 0, 0});
  }
  {
    SCOPED_TRACE("an unrotated control faces +Z with up -Y");
    auto control = MakeOwned<TControl3D>(nullptr);
    // With no rotation the control looks along +Z, with up along -Y and left along -X.
    ExpectNear(control->AbsoluteDirection(), {0, 0, 1});
    ExpectNear(control->AbsoluteUp(), {0, -1, 0});
    ExpectNear(control->AbsoluteLeft(), {-1, 0, 0});
  }
  {
    SCOPED_TRACE("ResetRotationAngle");
    auto control = MakeOwned<TControl3D>(nullptr);
    control->Position()->SetX(3);
    control->RotationAngle()->SetPoint({10, 20, 30});
    // Clears both the current and the saved angles but keeps the position, leaving a pure
    // translation.
    control->ResetRotationAngle();
    EXPECT_EQ(control->RotationAngle()->Point(), (TPoint3D{}));
    EXPECT_EQ(control->SavedRotationAngle(), (TPoint3D{}));
    EXPECT_EQ(control->LocalMatrix(), TMatrix3D::CreateTranslation({3, 0, 0}));
  }
}

TEST(Control3D, ByName) {
  auto control = MakeOwned<TControl3D>(nullptr);
  const TQuaternion3D q = TQuaternion3D::Create({0, 0, 1}, 90 * kDeg);
  // Setting the quaternion directly bypasses the angles: the saved angle stays zero and the Z
  // angle is derived from the quaternion, with only its size fixed, hence fabs.
  SetPropValue(control.get(), "Quaternion", TValue::From(q));
  EXPECT_EQ(GetPropValue(control.get(), "Quaternion").AsType<TQuaternion3D>(), q);
  ExpectNear(control->LocalMatrix(), q.ToMatrix());
  EXPECT_EQ(control->SavedRotationAngle(), (TPoint3D{}));
  EXPECT_NEAR(std::fabs(control->RotationAngle()->Z()), 90, 1e-3);

  const TMatrix3D before = control->LocalMatrix();
  // A TVector3D is the wrong type for Quaternion; the cast fails before anything is stored, so the
  // matrix and quaternion keep their values.
  EXPECT_THROW(SetPropValue(control.get(), "Quaternion", TValue::From(TVector3D{0, 0, 0, 1})), EInvalidCast);
  EXPECT_EQ(control->LocalMatrix(), before);
  EXPECT_EQ(control->Quaternion(), q);

  control->Position()->SetPoint({1, 2, 3});
  // The silent update is still visible through the dotted "RotationAngle.Vector" path, with W read
  // as 1.
  control->RotationAngle()->SetPointNoChange({4, 5, 6});
  EXPECT_EQ(GetPropValue(control.get(), "Position.Point").AsType<TPoint3D>(), (TPoint3D{1, 2, 3}));
  EXPECT_EQ(GetPropValue(control.get(), "RotationAngle.Vector").AsType<TVector3D>(), (TVector3D{4, 5, 6, 1}));
  // Writing through the dotted path moves the control; m41 holds the X translation, so it reads 5
  // whatever the rotation.
  SetPropValue(control.get(), "Position.X", TValue::From(5.0f));
  EXPECT_EQ(control->LocalMatrix().m41, 5);
}

TEST(Camera, LooksAlongItsDirection) {
  auto root = MakeOwned<TDummy>(nullptr);
  root->Position()->SetPoint({1, 2, 3});
  // The camera is parented under a root at (1, 2, 3), so its absolute position differs from its
  // zero local position.
  auto* camera = New<TCamera>(root.get());
  camera->SetParent(root.get());
  EXPECT_EQ(camera->AngleOfView(), 45);
  EXPECT_EQ(camera->Position()->Point(), (TPoint3D{}));
  camera->RotationAngle()->SetPoint({20, 30, 0});
  const TMatrix3D view = camera->CameraMatrix();
  // The view matrix's eye must match the camera's absolute position.
  ExpectNear(view.EyePosition(), camera->AbsolutePosition());
  const TPoint3D ahead = camera->AbsolutePosition() + camera->AbsoluteDirection() * 5;
  // A point 5 units along the camera's direction lands at (0, 0, -5) in view space, so the camera
  // looks down view-space -Z.
  ExpectNear(ahead * view, {0, 0, -5}, 1e-4);

  auto* target = New<TDummy>(root.get());
  target->SetParent(root.get());
  target->Position()->SetPoint({4, -1, 7});
  // Aiming at a target puts the target on the view axis: X and Y near zero, Z negative, i.e. in
  // front.
  camera->SetTarget(target);
  const TPoint3D onAxis = target->AbsolutePosition() * camera->CameraMatrix();
  EXPECT_NEAR(onAxis.X, 0, 1e-4);
  EXPECT_NEAR(onAxis.Y, 0, 1e-4);
  EXPECT_LT(onAxis.Z, 0);
  // Freeing the target clears the camera's reference to it.
  target->Free();
  EXPECT_EQ(camera->Target(), nullptr);
}

TEST(Light, JoinsAndLeavesTheViewport) {
  auto viewport = MakeOwned<vtest::TTestViewport3D>();
  auto root = MakeOwned<TDummy>(nullptr);
  // The root carries the test viewport, which counts AddLight and RemoveLight calls and lists the
  // current lights.
  root->SetNewViewport(viewport.get());
  root->Position()->SetPoint({0, 0, 5});
  auto* light = New<TLight>(root.get());
  EXPECT_EQ(light->LightType(), TLightType::Directional);
  EXPECT_EQ(light->Color(), 0xFFFFFFFFu);
  EXPECT_EQ(light->SpotCutOff(), 180);
  EXPECT_EQ(light->SpotExponent(), 0);
  EXPECT_TRUE(light->Enabled());

  light->SetParent(root.get());
  // Parenting to the same parent twice must register the light only once.
  light->SetParent(root.get());
  EXPECT_EQ(viewport->AddLightCalls, 1);
  EXPECT_EQ(viewport->Lights, (std::vector<TLight*>{light}));
  light->Position()->SetPoint({1, 0, 0});
  // Under the root at z 5 the light sits at (1, 0, 5); a 90-degree Y turn takes its +Z direction
  // to +X.
  light->RotationAngle()->SetY(90);
  const TLightDescription description = light->LightDescription();
  ExpectNear(description.Position, {1, 0, 5});
  ExpectNear(description.Direction, light->AbsoluteDirection());
  ExpectNear(description.Direction, {1, 0, 0});

  // Leaving the hierarchy removes the light from the viewport.
  light->SetParent(nullptr);
  EXPECT_EQ(viewport->RemoveLightCalls, 1);
  EXPECT_TRUE(viewport->Lights.empty());
  // Rejoining adds it a second time, and freeing it takes it out of the list again.
  light->SetParent(root.get());
  light->Free();
  EXPECT_EQ(viewport->AddLightCalls, 2);
  EXPECT_TRUE(viewport->Lights.empty());
}

TEST(ProxyObject, ForgetsAFreedSource) {
  auto source = MakeOwned<TDummy>(nullptr);
  auto proxy = MakeOwned<TProxyObject>(nullptr);
  auto* other = New<TDummy>(nullptr);
  // The proxy points at a source that is then freed; it must drop the reference, not keep a
  // dangling one.
  proxy->SetSourceObject(other);
  other->Free();
  EXPECT_EQ(proxy->SourceObject(), nullptr);
  proxy->SetSourceObject(source.get());
  EXPECT_EQ(proxy->SourceObject(), source.get());
}

} // namespace

namespace {

TEST(Controls3DEvents, AFormBindsOnClickToTheRootsMethodAndWritesItsNameBack) {
  auto form = MakeOwned<TClickForm>(nullptr);
  // The text names the root's method, so OnClick is bound to FormClick on this form and writing
  // the form gives the name back.
  ReadComponentFromText("object F: TClickForm\n  OnClick = FormClick\nend\n", form.get());
  ASSERT_TRUE(form->OnClick.Assigned());
  form->OnClick(form.get());
  EXPECT_EQ(form->FClicks, 1);
  EXPECT_EQ(form->FSender, form.get());
  EXPECT_NE(WriteComponentToText(form.get()).find("  OnClick = FormClick\n"), std::string::npos);

  // A handler that is no named method of the root is code's business and stays out of the form.
  auto log = MakeOwned<TChangeLog>();
  // Bound to a method of another object, the handler has no name in the root's method list, so
  // nothing is written for it.
  form->OnClick = TNotifyEvent(log.get(), &TChangeLog::Changed);
  EXPECT_EQ(WriteComponentToText(form.get()).find("OnClick"), std::string::npos);
}

// Every event a 3D control publishes, in the order forms list them; each binds by its own type.
TEST(Controls3DEvents, PublishesEveryPointerKeyRenderAndDragEvent) {
  // Collects event names in the order the class reports them.
  std::vector<std::string> names;
  for (const TEventInfo* event : GetEventList(TControl3D::StaticClass()))
    names.push_back(event->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"OnDragEnter", "OnDragLeave", "OnDragOver", "OnDragDrop",
                                             "OnDragEnd", "OnClick", "OnDblClick", "OnMouseDown",
                                             "OnMouseMove", "OnMouseUp", "OnMouseWheel", "OnMouseEnter",
                                             "OnMouseLeave", "OnKeyDown", "OnKeyUp", "OnRender"}));

  auto form = MakeOwned<TClickForm>(nullptr);
  ReadComponentFromText("object F: TClickForm\n  OnDblClick = FormClick\n  OnMouseDown = FormMouseDown\n"
                        "  OnRender = FormRender\nend\n",
                        form.get());
  // OnDblClick is bound to FormClick, so it raises FClicks; each bound handler must run exactly
  // once.
  form->OnDblClick(form.get());
  form->OnMouseDown(form.get(), TMouseButton::mbLeft, {}, 1, 2, TVector3D{}, TVector3D{});
  form->OnRender(form.get(), nullptr);
  EXPECT_EQ(form->FClicks, 1);
  EXPECT_EQ(form->FDowns, 1);
  EXPECT_EQ(form->FRenders, 1);
  const std::string text = WriteComponentToText(form.get());
  for (const char* line : {"  OnDblClick = FormClick\n", "  OnMouseDown = FormMouseDown\n", "  OnRender = FormRender\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // A handler of another type is refused by name.
  auto other = MakeOwned<TClickForm>(nullptr);
  // FormRender's signature does not fit OnMouseUp, so reading that line fails.
  EXPECT_THROW(ReadComponentFromText("object F: TClickForm\n  OnMouseUp = FormRender\nend\n", other.get()),
               EReadError);
}

TEST(Controls3DEvents, AnEventNamingNoFittingMethodRaisesAReadError) {
  const struct {
    const char* Method;
    const char* Part;
  } cases[] = {{"NoSuchClick", "does not exist"}, {"Resize", "does not match"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Method);
    auto form = MakeOwned<TClickForm>(nullptr);
    try {
      ReadComponentFromText(std::string("object F: TClickForm\n  OnClick = ") + test.Method + "\nend\n",
                            form.get());
      ADD_FAILURE() << "no error";
    } catch (const EReadError& E) {
      EXPECT_NE(E.Message().find(test.Part), std::string::npos) << E.Message();
      EXPECT_NE(E.Message().find("F.OnClick"), std::string::npos) << E.Message();
    }
    // A failed read leaves the event unbound.
    EXPECT_FALSE(form->OnClick.Assigned());
  }
}

} // namespace

namespace {

TEST(RayCastPlaneIntersect, HitsInFrontOnlyAndNeverAlongThePlane) {
  using rtl::TPoint3D;
  // The plane is z = 10, with its normal pointing back toward the origin.
  const TPoint3D planePoint{0, 0, 10}, normal{0, 0, -1};
  struct TCase {
    const char* Name;
    TPoint3D Pos, Dir;
    bool Hit;
    TPoint3D Expected;
  } cases[] = {
      {"straight on", {1, 2, 0}, {0, 0, 1}, true, {1, 2, 10}},
      {"slanted", {0, 0, 0}, {1, 0, 1}, true, {10, 0, 10}},
      {"from behind the plane", {0, 0, 20}, {0, 0, -1}, true, {0, 0, 10}},
      {"away from the plane", {0, 0, 0}, {0, 0, -1}, false, {}},
      {"parallel", {0, 0, 0}, {1, 0, 0}, false, {}},
      {"starting on the plane", {3, 0, 10}, {0, 0, 1}, false, {}},
      {"zero direction", {0, 0, 0}, {0, 0, 0}, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Seeded with a marker value so a miss that leaves the output untouched can be told apart.
    TPoint3D hit{-7, -7, -7};
    EXPECT_EQ(ui::RayCastPlaneIntersect(c.Pos, c.Dir, planePoint, normal, hit), c.Hit);
    if (c.Hit) {
      EXPECT_NEAR(hit.X, c.Expected.X, 1e-5);
      EXPECT_NEAR(hit.Y, c.Expected.Y, 1e-5);
      EXPECT_NEAR(hit.Z, c.Expected.Z, 1e-5);
    } else {
      EXPECT_EQ(hit, (TPoint3D{-7, -7, -7})) << "unchanged without a hit";
    }
  }
}

} // namespace
