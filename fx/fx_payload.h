#pragma once
// The payloads of the effect messages. A payload that names an object is a
// trigger action's object parameter: the address of the object pointer. The
// placement of 0x1B00 and 0x1B91 is the object such a parameter names: a
// marker beacon, its position, then its four values read as the rotation
// quaternion.

class CKBase;
struct CKMatrix;

// The object a payload names (null for a null payload).
CKBase* FxPayloadObject(void* payload);

// The placement matrix the payload's marker beacon gives, into *out. False,
// *out untouched, for a null payload or an object that is not a marker beacon
// (logged once). A quaternion of no length places without turning.
bool FxPlacementFromPayload(void* payload, CKMatrix* out);
