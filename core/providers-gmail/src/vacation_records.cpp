#include "tovrin_providers_gmail/vacation_records.hpp"

#include "tovrin_wire/codec.hpp"

namespace tovrin_providers_gmail {

namespace {
constexpr tovrin_wire::FieldKind opt = tovrin_wire::FieldKind::optional;

const tovrin_wire::RecordShape kVacation{"VacationDto",
                                         {{"enableAutoReply", opt},
                                          {"responseBodyPlainText", opt},
                                          {"responseBodyHtml", opt},
                                          {"restrictToContacts", opt},
                                          {"restrictToDomain", opt},
                                          {"startTime", opt},
                                          {"endTime", opt}}};
}  // namespace

void read(tovrin_wire::Reader& r, VacationDto& v) {
  tovrin_wire::read_fields(r, kVacation, v.enable_auto_reply, v.response_body_plain_text, v.response_body_html,
                           v.restrict_to_contacts, v.restrict_to_domain, v.start_time, v.end_time);
}

}  // namespace tovrin_providers_gmail
