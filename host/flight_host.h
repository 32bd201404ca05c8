// What the host keeps of each vessel's flight, and how it turns the flight
// model's state into the status record and back. The flight of the world in
// each step is world_flight.h's.
#pragma once

#include <cstdint>
#include <cstring>

#include "flight.h"
#include "oapi.h"

namespace vhost {

struct VesselFlight {
    flight::State state;
    flight::Attitude attitude;  // how the vessel's attitude is kept
    bool synced = false;
    // The lift coefficient and the forces of the flight model's last
    // evaluation, which was at `state` (0 where it called no lift function);
    // valid while `evaluated` and the record is what the flight model wrote.
    bool evaluated = false;
    double cl = 0;
    flight::Vec3 lift{}, drag{};
    // While attached: the vessel's pose in its parent's frame, taken when the
    // attachment was first flown.
    VesselHandle riding = nullptr;
    flight::Vec3 offset{};
    flight::Quat relative{1, 0, 0, 0};
    // The record as the flight model last wrote it: when the vessel's record
    // differs (a new vessel, or the host moved it, as an attachment does),
    // the state is read afresh from the record.
    StatusRecord written{};

    // Whether `record` is still what the flight model last wrote, so that
    // `state` is the vessel's own.
    bool Wrote(const StatusRecord& record) const {
        return synced && std::memcmp(&written, &record, sizeof written) == 0;
    }
};

// The state a record describes: position, velocity, orientation, angular
// velocity, landed flag. A landed vessel is at rest on the surface (the body
// does not turn): no velocity, no angular velocity, whatever the record says;
// its record says so too from its first step on.
flight::State StateOfRecord(const StatusRecord& record);

// The record of a state: version 2, the state's fields, reference body 0 (the
// central body), the longitude, latitude and heading of the point beneath the
// vessel, and zeros in the reserved fields.
StatusRecord RecordOfState(const flight::State& state);

}  // namespace vhost
