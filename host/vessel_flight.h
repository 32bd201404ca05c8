// What the host keeps of each vessel's flight, and how it turns the flight
// model's state into the status record and back. The flight of the world in
// each step is world_step.h's.
#pragma once

#include <cstdint>
#include <cstring>

#include "flight.h"
#include "oapi.h"

namespace vhost {

// The record of a state: version 2, the state's fields, reference body 0 (the
// central body), the longitude, latitude and heading of the point beneath the
// vessel in the body's own frame (as far as it has turned at the state's
// time), and zeros in the reserved fields.
StatusRecord RecordOfState(const flight::State& state);

struct VesselFlight {
    flight::State state;
    flight::Attitude attitude;  // how the vessel's attitude is kept
    // The lift coefficient and the forces of the flight model's last
    // evaluation, which was at `state` (0 where it called no lift function);
    // valid while `evaluated` and the record is the flight's own.
    bool evaluated = false;
    double cl = 0;
    // The lift coefficients not finite for a finite angle that the vessel's
    // lift function has given the flight model.
    long liftNotFinite = 0;
    flight::Vec3 lift = flight::Vec3::Zero(), drag = flight::Vec3::Zero();
    // While attached: the vessel's pose in its parent's frame, taken when the
    // attachment was first flown.
    VesselHandle riding = nullptr;
    flight::Vec3 offset = flight::Vec3::Zero();
    flight::Quat relative = flight::Quat::Identity();

    // The vessel's status record. After a flight it is the record of
    // `state` (RecordOfState), built when it is first read, so that a step
    // that nobody reads costs no trigonometry; the bytes are those it would
    // have had written at once.
    const StatusRecord& Record() const {
        if (stale_) {
            record_ = RecordOfState(state);
            stale_ = false;
        }
        return record_;
    }
    // Sets the record. Unless it is the flight's own record (as it stands,
    // or as it stood before another was set), the next step reads the state
    // afresh from it.
    void SetRecord(const StatusRecord& record);
    // `state` flown: the record is its own from now on.
    void Wrote() {
        own_ = true;
        stale_ = true;
        kept_ = false;
    }
    // Whether the record is the flight's own, so that `state` is the
    // vessel's own; else the state is to be read from the record.
    bool Own() const { return own_; }
    // The state read afresh from a record that is not the flight's own (the
    // integrator's step size kept), forgetting the last evaluation, the held
    // attitude's reference and the pose on a parent.
    void ReadRecord(const flight::Body& body);

  private:
    // The flags, which each step sets, before the records, which it leaves.
    mutable bool stale_ = false;
    bool own_ = false;
    // While another record is set: the flight's own, which setting it back
    // makes own again.
    bool kept_ = false;
    mutable StatusRecord record_{};
    StatusRecord written_{};
};

// The state a record describes: position, velocity, orientation, angular
// velocity, landed flag. A landed vessel is at rest on the body's surface,
// whatever the record says (flight::AtRestOnTheSurface: on a body that does
// not turn, no velocity and no angular velocity); its record says so too from
// its first step on.
flight::State StateOfRecord(const StatusRecord& record, const flight::Body& body);

}  // namespace vhost
