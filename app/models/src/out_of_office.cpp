/*
 * Converts out-of-office settings to and from their JSON record. Both directions spell out the
 * same keys, so a renamed or added field must change in both functions.
 */
#include "tovrin_app/out_of_office.hpp"

#include "record_coders.hpp"

namespace tovrin_app {

using namespace json_io;

void encodeRecord(Json& o, const OutOfOfficeSettings& s) {
  o["isEnabled"] = s.isEnabled;
  o["internalMessage"] = s.internalMessage;
  o["externalMessage"] = s.externalMessage;
  o["audience"] = encode(s.audience);
  putOpt(o, "startsAt", s.startsAt);
  putOpt(o, "endsAt", s.endsAt);
  o["declineMeetingInvitations"] = s.declineMeetingInvitations;
  o["declineMeetingInvitationMessage"] = s.declineMeetingInvitationMessage;
}

void decodeRecord(const Json& j, OutOfOfficeSettings& s, const std::string& path) {
  Obj o(j, path);
  o.req("isEnabled", s.isEnabled);
  o.req("internalMessage", s.internalMessage);
  o.req("externalMessage", s.externalMessage);
  o.req("audience", s.audience);
  // The two times are optional independently of each other, so a record may carry just one. Their
  // order is not compared here: an end before the start is read as it stands.
  o.opt("startsAt", s.startsAt);
  o.opt("endsAt", s.endsAt);
  o.req("declineMeetingInvitations", s.declineMeetingInvitations);
  o.req("declineMeetingInvitationMessage", s.declineMeetingInvitationMessage);
}

TOVRIN_APP_JSON_CODERS(OutOfOfficeSettings)

}  // namespace tovrin_app
