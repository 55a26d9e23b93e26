/*
 * Gives names to single bits of the hero's 32-bit flag words, so that hero code can test and
 * change them with masks. The prefix kW0 to kW5 has to match the index of the word the mask is
 * used on: the masks are all plain integers, and the compiler accepts a W1 mask on W2. Masks of
 * one word can be ORed to test several bits at once, and SetBit writes one from a bool. Each
 * word's names are split over two lists, so check both before taking a bit that looks unused.
 */
#pragma once
// The hero's six flag words W0..W5, named where the hero code reads or
// writes them. The ground flag words are the collision meshes' (collision_object.h).

#include <cstdint>

namespace heroflag {

// b has to lie in 0 to 31, because a wider shift of a 32-bit value is undefined. Bit(4) gives
// 0x10, and the unsigned 1u keeps Bit(31) a valid 0x80000000.
constexpr std::uint32_t Bit(std::uint32_t b) { return 1u << b; }
// Sets or clears `bit` in a flag word.
inline void SetBit(std::uint32_t& word, std::uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

// W0
constexpr std::uint32_t kW0Airborne = Bit(0);
// While this is set, HelpAcrossTransition places a jumping follower on the far side only once its
// waiting time has run out.
constexpr std::uint32_t kW0TookOff = Bit(1);
constexpr std::uint32_t kW0Landed = Bit(2);
constexpr std::uint32_t kW0WasAirborne = Bit(3);
// A confined follower that is off the cells skips the wall sweep while this is set and goes
// straight to being put at its waypoint.
constexpr std::uint32_t kW0MovementLocked = Bit(4);
constexpr std::uint32_t kW0ContactsIgnored = Bit(5);
constexpr std::uint32_t kW0NoTurnBraking = Bit(7);
constexpr std::uint32_t kW0NoVerticalMotion = Bit(8);
constexpr std::uint32_t kW0Bumped = Bit(9);
constexpr std::uint32_t kW0KeepGround = Bit(10);
constexpr std::uint32_t kW0NoJump = Bit(11);
constexpr std::uint32_t kW0CutAnimations = Bit(12);
constexpr std::uint32_t kW0AnimationStarted = Bit(13);
constexpr std::uint32_t kW0MainAnimationEnds = Bit(15);
// Lets a follower that is off the cells and able to jump sweep its last move against the
// collision, and take off when the way is free.
constexpr std::uint32_t kW0TouchingWall = Bit(18);
constexpr std::uint32_t kW0TouchedKind2 = Bit(19);
constexpr std::uint32_t kW0TouchedKind1 = Bit(20);
// AvoidHero needs this bit and a hero in m_touchedObject. It also stops FollowLeader from leaving
// a standing follower idle.
constexpr std::uint32_t kW0TouchedKind3 = Bit(21);
constexpr std::uint32_t kW0NoSlopeClass = Bit(22);
constexpr std::uint32_t kW0Steep = Bit(23);
constexpr std::uint32_t kW0Special = Bit(24);
constexpr std::uint32_t kW0TouchedReporter = Bit(25);
constexpr std::uint32_t kW0HitThisFrame = Bit(30);
// ConfineToWalkable leaves the move untouched while this is set and restarts the path finder from
// the move's target.
constexpr std::uint32_t kW0CarryMoves = Bit(31);
// W1
constexpr std::uint32_t kW1Attached = Bit(0);
constexpr std::uint32_t kW1ObjectAnimates = Bit(1);
constexpr std::uint32_t kW1Held = Bit(2);
// Turns off the test in PlanPathStep that holds a follower back from places other heroes occupy or
// head for.
constexpr std::uint32_t kW1Steered = Bit(3);
constexpr std::uint32_t kW1JumpRequested = Bit(5);
// Cleared at the start of ConfineToWalkable and set again when that call corrects the move, so it
// describes the latest call.
constexpr std::uint32_t kW1Confined = Bit(7);
constexpr std::uint32_t kW1Sliding = Bit(10);
constexpr std::uint32_t kW1StartedMoving = Bit(13);
constexpr std::uint32_t kW1ClaimPending = Bit(14);
constexpr std::uint32_t kW1Placed = Bit(15);
constexpr std::uint32_t kW1RoleReset = Bit(16);
constexpr std::uint32_t kW1PathTakesTarget = Bit(17);
constexpr std::uint32_t kW1CurveMove = Bit(18);
// Set when ResyncOnNavGraph has moved the hero and stored the node's distance in m_nodeOffset.
// While it stays set, unforced resyncs are refused.
constexpr std::uint32_t kW1NodeLags = Bit(19);
constexpr std::uint32_t kW1JumpControl = Bit(20);
constexpr std::uint32_t kW1Control5 = Bit(21);
constexpr std::uint32_t kW1StartsDisabled = Bit(22);
constexpr std::uint32_t kW1GroundNoShadow = Bit(23);
constexpr std::uint32_t kW1GroundSlide = Bit(24);
constexpr std::uint32_t kW1GroundRepelling = Bit(25);
constexpr std::uint32_t kW1GroundDeadly = Bit(26);
constexpr std::uint32_t kW1GroundDamaging = Bit(27);
constexpr std::uint32_t kW1Bouncing = Bit(28);
constexpr std::uint32_t kW1Hanging = Bit(30);
// W2
constexpr std::uint32_t kW2MoveStopped = Bit(0);
constexpr std::uint32_t kW2JumpBlocked = Bit(1);
constexpr std::uint32_t kW2HitPending = Bit(4);
constexpr std::uint32_t kW2GoToPoint = Bit(5);
constexpr std::uint32_t kW2WaitAtPoint = Bit(6);
// MoveStraightTo adds a vertical push only with this bit, so that the hero can also climb or sink
// towards the point.
constexpr std::uint32_t kW2NoCollision = Bit(7);
constexpr std::uint32_t kW2Swimming = Bit(8);
constexpr std::uint32_t kW2Floating = Bit(9);
constexpr std::uint32_t kW2SwimState = Bit(10);
constexpr std::uint32_t kW2PlacedByHotSpot = Bit(11);
constexpr std::uint32_t kW2StateFrozen = Bit(12);
constexpr std::uint32_t kW2AirAttackEnded = Bit(14);
constexpr std::uint32_t kW2WallHeadOn = Bit(16);
constexpr std::uint32_t kW2RelocateNearCamera = Bit(17);
constexpr std::uint32_t kW2NoGroundEitherTry = Bit(18);
constexpr std::uint32_t kW2Bounced = Bit(19);
constexpr std::uint32_t kW2NoLean = Bit(20);
// Takes the hero out of the walkable-cell confinement, for leaders and followers alike.
constexpr std::uint32_t kW2OnLedge = Bit(22);
constexpr std::uint32_t kW2GrabbedLedge = Bit(24);
constexpr std::uint32_t kW2WallJump = Bit(27);
constexpr std::uint32_t kW2NoWallSweep = Bit(28);
constexpr std::uint32_t kW2GoFacingLeader = Bit(29);
constexpr std::uint32_t kW2Control5Consumed = Bit(30);
constexpr std::uint32_t kW2NoEdgeRefusal = Bit(31);
// W3
constexpr std::uint32_t kW3EdgeRefused = Bit(1);
constexpr std::uint32_t kW3Teetering = Bit(2);
constexpr std::uint32_t kW3HopBack = Bit(3);
constexpr std::uint32_t kW3TeeterOver = Bit(4);
constexpr std::uint32_t kW3ActionPropelled = Bit(5);
constexpr std::uint32_t kW3ControlsRefreshed = Bit(6);
constexpr std::uint32_t kW3SlidePose = Bit(9);
constexpr std::uint32_t kW3AtEdge = Bit(10);
constexpr std::uint32_t kW3ObjectPlayedAnimation = Bit(11);
constexpr std::uint32_t kW3Disabled = Bit(12);
constexpr std::uint32_t kW3GroundReturn = Bit(13);
constexpr std::uint32_t kW3Control8 = Bit(17);
constexpr std::uint32_t kW3Control5Latched = Bit(19);
constexpr std::uint32_t kW3LetGo = Bit(25);
// Acts in ConfineToWalkable like kW0MovementLocked and kW2MoveStopped: any one of the three rules
// out the jump over a wall.
constexpr std::uint32_t kW3StoppedAfterFall = Bit(26);
constexpr std::uint32_t kW3NoWallSweep = Bit(27);
constexpr std::uint32_t kW3NoBank = Bit(28);
constexpr std::uint32_t kW3Control5Released = Bit(29);
constexpr std::uint32_t kW3GoKeepFacing = Bit(30);
// W4
constexpr std::uint32_t kW4GaugePaused = Bit(1);
constexpr std::uint32_t kW4LeftLedgeInAir = Bit(10);
// Ends the confinement for a follower; a leader's confinement does not depend on it.
constexpr std::uint32_t kW4FollowerStopped = Bit(14);
constexpr std::uint32_t kW4CeilingBothTries = Bit(15);
constexpr std::uint32_t kW4SecondAction = Bit(20);
constexpr std::uint32_t kW4Control7 = Bit(21);
// Makes a leader subject to the walkable cells, which otherwise bind followers.
constexpr std::uint32_t kW4Regroup = Bit(23);
constexpr std::uint32_t kW4DashRequested = Bit(24);
constexpr std::uint32_t kW4ActionsWhileAttached = Bit(26);
// Belongs to kW4FrameBits, which lists it by number: moving the bit means changing that mask as
// well.
constexpr std::uint32_t kW4ActionChanged = Bit(28);
constexpr std::uint32_t kW4RegroupWanted = Bit(30);
// The W4 bits that last one frame.
constexpr std::uint32_t kW4FrameBits =
    Bit(5) | Bit(6) | Bit(8) | Bit(13) | Bit(18) | Bit(19) | Bit(22) | Bit(25) | Bit(27) | Bit(28) | Bit(29);
// W5
constexpr std::uint32_t kW5DrawnAtTakeOff = Bit(1);
constexpr std::uint32_t kW5StandingStill = Bit(2);
constexpr std::uint32_t kW5KeepRawControl = Bit(5);

// Animation, ledge and feedback bits.
constexpr std::uint32_t kW0NoFidget = Bit(14);
constexpr std::uint32_t kW0LandedStanding = Bit(16);
constexpr std::uint32_t kW0LandedRunning = Bit(17);
constexpr std::uint32_t kW0StepA = Bit(27);
constexpr std::uint32_t kW0StepB = Bit(28);
constexpr std::uint32_t kW0Locomotion = Bit(29);
constexpr std::uint32_t kW1InWater = Bit(8);
constexpr std::uint32_t kW1EnteredWater = Bit(9);
constexpr std::uint32_t kW2HiddenByObject = Bit(3);
constexpr std::uint32_t kW2LeftWater = Bit(13);
constexpr std::uint32_t kW2LedgeEndNear = Bit(23);
constexpr std::uint32_t kW2LeftLedge = Bit(25);
constexpr std::uint32_t kW2LedgeTravel = Bit(26);
constexpr std::uint32_t kW3ShadowFromHotSpot = Bit(7);
constexpr std::uint32_t kW3HangSettled = Bit(18);
constexpr std::uint32_t kW3LedgeEndAhead = Bit(21);
constexpr std::uint32_t kW3LedgeStepA = Bit(22);
constexpr std::uint32_t kW3LedgeStepB = Bit(23);
constexpr std::uint32_t kW3BackToGrab = Bit(24);
constexpr std::uint32_t kW4GaugeRefilling = Bit(0);
constexpr std::uint32_t kW4ShadowOff = Bit(2);
constexpr std::uint32_t kW4Braking = Bit(3);
constexpr std::uint32_t kW4NoBrake = Bit(4);
// Like bits 8, 19, 22, 25 and 29 below, this one is part of kW4FrameBits, so code that wants it
// for longer than a frame has to set it again.
constexpr std::uint32_t kW4LeadHandOver = Bit(6);
constexpr std::uint32_t kW4CutAnimations = Bit(8);
constexpr std::uint32_t kW4CornerTurnStart = Bit(11);
constexpr std::uint32_t kW4AirAttackStarted = Bit(19);
constexpr std::uint32_t kW4AttackLeft = Bit(22);
constexpr std::uint32_t kW4AttackLanded = Bit(25);
constexpr std::uint32_t kW4MadeCurrent = Bit(29);

}  // namespace heroflag
