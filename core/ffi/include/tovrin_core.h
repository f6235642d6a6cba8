/* The C interface of the Tovrin core library (libtovrin_core.so).
 *
 * Plain C, usable from C and C++. Every declaration marked TOVRIN_CORE_EXPORT is one
 * exported symbol; the build hashes each such declaration (and each callback table
 * entry) into a 16-bit signature checksum, so editing a prototype here changes its
 * checksum and an application built against an older header refuses the library.
 *
 * Call protocol:
 * - Buffers carry every text, byte array, optional value, record and error. Argument
 *   buffers pass to the core with the call (the core frees them, also on failure);
 *   result and error buffers belong to the caller, who frees each once with
 *   tovrin_core_buffer_free.
 * - A text argument or result is a buffer of its UTF-8 bytes (no length prefix); any
 *   other compound value is its big-endian encoding and must fill the buffer exactly.
 * - The last argument of a call is a TovrinCoreCallStatus the caller sets to zero.
 *   The core writes it only on failure: code 1 with the declared error encoded in
 *   error_buf, or code 2 with a UTF-8 message. On failure the result is zero.
 * - Objects are counted handles: a constructor returns one reference, clone adds one,
 *   free drops one, and every method call consumes the reference it is given.
 */
#ifndef TOVRIN_CORE_H
#define TOVRIN_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TOVRIN_CORE_BUILDING)
#define TOVRIN_CORE_EXPORT __attribute__((visibility("default")))
#else
#define TOVRIN_CORE_EXPORT
#endif

/* Names the declared error enum of an export or callback entry (part of its checksum). */
#define TOVRIN_CORE_ERRORS(error_enum)
/* Marks a callback table entry of the named callback interface (part of its checksum). */
#define TOVRIN_CORE_CALLBACK_METHOD(interface_name)

#define TOVRIN_CORE_CONTRACT_VERSION 35u

/* Status codes. */
#define TOVRIN_CORE_CALL_SUCCESS 0
#define TOVRIN_CORE_CALL_ERROR 1
#define TOVRIN_CORE_CALL_INTERNAL_ERROR 2

typedef struct TovrinCoreBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} TovrinCoreBuffer;

/* The caller's own bytes, copied by tovrin_core_buffer_from_bytes. */
typedef struct TovrinForeignBytes {
  int32_t len;
  const uint8_t* data;
} TovrinForeignBytes;

typedef struct TovrinCoreCallStatus {
  int8_t code;
  TovrinCoreBuffer error_buf;
} TovrinCoreCallStatus;

/* Top-level forms of argument and result buffers (all TovrinCoreBuffer). */
typedef TovrinCoreBuffer TovrinString;         /* UTF-8 bytes, no prefix */
typedef TovrinCoreBuffer TovrinOptionalString; /* tag 0, or tag 1 + i32 length + bytes */
typedef TovrinCoreBuffer TovrinBytes;          /* i32 length + bytes */
typedef TovrinCoreBuffer TovrinOptionalBytes;  /* tag 0, or tag 1 + i32 length + bytes */
typedef TovrinCoreBuffer TovrinRecordBuffer;   /* a record in field order */

/* An object handle: the object's address. */
typedef void* TovrinHandle;
/* A handle the application issued for one of its callback objects. */
typedef uint64_t TovrinCallbackHandle;

/* ---- Buffers, contract and version ---- */

TOVRIN_CORE_EXPORT TovrinCoreBuffer tovrin_core_buffer_alloc(uint64_t size, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinCoreBuffer tovrin_core_buffer_from_bytes(TovrinForeignBytes bytes, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_buffer_free(TovrinCoreBuffer buffer, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinCoreBuffer tovrin_core_buffer_reserve(TovrinCoreBuffer buffer, uint64_t additional, TovrinCoreCallStatus* status);

TOVRIN_CORE_EXPORT uint32_t tovrin_core_interface_contract_version(void);

/* A fresh NUL-terminated version text; release it with tovrin_core_string_free. */
TOVRIN_CORE_EXPORT char* tovrin_core_version(void);
TOVRIN_CORE_EXPORT void tovrin_core_string_free(char* text);

/* ---- Callback interface: AccountSecretsCallback ---- */

/* The application's table of entries. Results and failures come back through the last
 * two pointers; the entry frees the argument buffers it receives. */
typedef struct TovrinAccountSecretsCallbackVTable {
  TOVRIN_CORE_CALLBACK_METHOD(account_secrets_callback) void (*load_secret)(TovrinCallbackHandle handle, TovrinString key, TovrinCoreBuffer* result /* string? */, TovrinCoreCallStatus* status);
  TOVRIN_CORE_CALLBACK_METHOD(account_secrets_callback) void (*load_config)(TovrinCallbackHandle handle, TovrinString key, TovrinCoreBuffer* result /* string? */, TovrinCoreCallStatus* status);
  TOVRIN_CORE_CALLBACK_METHOD(account_secrets_callback) void (*ews_http_post)(TovrinCallbackHandle handle, TovrinString endpoint, TovrinString soap_action, TovrinString envelope_xml, TovrinString authorization, TovrinCoreBuffer* result /* string */, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(EwsHttpBridgeError);
  TOVRIN_CORE_CALLBACK_METHOD(account_secrets_callback) void (*eas_http_post)(TovrinCallbackHandle handle, TovrinString active_sync_url, TovrinString command, TovrinBytes wbxml_body, TovrinCoreBuffer* result /* bytes */, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(EwsHttpBridgeError);
  TOVRIN_CORE_CALLBACK_METHOD(account_secrets_callback) void (*bearer_http_request)(TovrinCallbackHandle handle, TovrinString method, TovrinString url, TovrinString bearer_token, TovrinOptionalBytes body, TovrinString content_type, TovrinOptionalString prefer, TovrinCoreBuffer* result /* BearerHttpBridgeResponse: u16 status_code, bytes body */, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(EwsHttpBridgeError);
  void (*free)(TovrinCallbackHandle handle);
  /* The account's verbose connection log. connection_log_enabled answers 1 when the account
   * wants its IMAP and SMTP protocol lines; the core asks once per provider it builds and calls
   * connection_log only then, with a channel ("imap" or "smtp") and one line ("C: " for what the
   * core sent, "S: " for what the server answered, "* " for a step such as connecting). Login and
   * authentication arguments are replaced by "[hidden]" and message bodies (literals, DATA) by
   * their size before a line leaves the core. Both entries must return at once; a failure or a
   * missing entry means no log. */
  TOVRIN_CORE_CALLBACK_METHOD(account_secrets_callback) int8_t (*connection_log_enabled)(TovrinCallbackHandle handle, TovrinCoreCallStatus* status);
  TOVRIN_CORE_CALLBACK_METHOD(account_secrets_callback) void (*connection_log)(TovrinCallbackHandle handle, TovrinString channel, TovrinString line, TovrinCoreCallStatus* status);
} TovrinAccountSecretsCallbackVTable;

/* Registers the table (kept by pointer: it must stay valid for the whole process). */
TOVRIN_CORE_EXPORT void tovrin_core_fn_init_callback_vtable_account_secrets_callback(const TovrinAccountSecretsCallbackVTable* vtable);

/* ---- Functions ---- */

/* Records of the parsing functions, fields in this order:
 * ParsedEventFFI: uid?, summary?, method?, description?, location?, dt_start_rfc3339?,
 *   dt_end_rfc3339?, all_day (i8), recurrence_id_rfc3339?, tzid?, rrule?, exdates_rfc3339
 *   (i32 count + strings), calendar_method?, event_status?, sequence (i32?), organizer_email?,
 *   organizer_name?, attendees (i32 count + {email, name?, response_status, is_optional i8}),
 *   error?.
 * ParsedBodiesFFI: text_plain?, text_html?, attachments (i32 count + {filename, mime_type,
 *   size_bytes i64, part_index i32?}).
 * WriteMeetingReplyInputFFI: uid, sequence i32, organizer_email, organizer_name?,
 *   attendee_email, attendee_name?, partstat, proposed_start_rfc3339?, proposed_end_rfc3339?.
 * WriteMeetingRequestInputFFI: uid, summary, description?, location?, room_resource_email?,
 *   organizer_email, organizer_name?, start_rfc3339, end_rfc3339, recurrence_rule?,
 *   online_meeting_url?.
 * Date-times written by the core are RFC 3339 in UTC with the offset +00:00. */


TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_core_version(TovrinCoreCallStatus* status);
/* The folder rules of a list of mailboxes: takes a JSON array of Mailbox records and answers a
 * JSON array, one object per mailbox in the same order, {"supportsServerEmpty": bool,
 * "isUserMutableFolder": bool, "isGmailSystemLabelId": bool} (the last for its provider folder
 * id). A text that is no such array fails with ParseFailed. */
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_mailbox_folder_rules_json(TovrinString mailboxes_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_merge_calendar_collection_sync_json(TovrinString input_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinRecordBuffer tovrin_core_fn_func_parse_ics_event(TovrinString ics, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinRecordBuffer tovrin_core_fn_func_parse_rfc822_bodies(TovrinBytes raw, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_parse_rfc822_plain_text(TovrinBytes raw, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_protected_calendar_events_for_full_replace_json(TovrinString input_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_validate_imap_wire_string_json(TovrinString value, TovrinString context, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_validate_smtp_mailbox_json(TovrinString address, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_with_preserved_local_metadata_json(TovrinString input_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_write_meeting_reply_ics_ffi(TovrinRecordBuffer input, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_func_write_meeting_request_ics_ffi(TovrinRecordBuffer input, TovrinCoreCallStatus* status);

/* ---- CoreMailSession ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_mail_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_mail_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_mail_session_new(TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_session_delete_message_json(TovrinHandle handle, TovrinString message_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_session_fetch_message_json(TovrinHandle handle, TovrinString message_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_session_invoke_json(TovrinHandle handle, TovrinString operation, TovrinString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_session_list_mailboxes_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_session_move_message_json(TovrinHandle handle, TovrinString message_id_json, TovrinString target_mailbox_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_session_send_message_json(TovrinHandle handle, TovrinString draft_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_session_sync_mailbox_json(TovrinHandle handle, TovrinString mailbox_id_json, TovrinOptionalString sync_token, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_session_update_flags_json(TovrinHandle handle, TovrinString message_id_json, TovrinString flags_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);

/* ---- CoreCalendarSyncOrchestrator ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_calendar_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_calendar_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_calendar_sync_orchestrator_new(TovrinString store_path, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_calendar_sync_orchestrator_configure_json(TovrinHandle handle, TovrinString snapshot_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_calendar_sync_orchestrator_execute_account_sync_json(TovrinHandle handle, TovrinString request_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_calendar_sync_orchestrator_plan_sync_all_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_calendar_sync_orchestrator_plan_user_refresh_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);

/* ---- CoreContactSyncOrchestrator ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_contact_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_contact_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_contact_sync_orchestrator_new(TovrinString store_path, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_contact_sync_orchestrator_configure_json(TovrinHandle handle, TovrinString accounts_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_contact_sync_orchestrator_execute_account_sync_json(TovrinHandle handle, TovrinString account_id, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_contact_sync_orchestrator_plan_sync_all_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);

/* ---- CoreMailStoreHandle ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_mail_store_handle(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_mail_store_handle(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_mail_store_handle_open(TovrinString path, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_store_handle_delete_message_json(TovrinHandle handle, TovrinString message_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_store_handle_enqueue_mail_op_json(TovrinHandle handle, TovrinString op_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_store_handle_invoke_json(TovrinHandle handle, TovrinString operation, TovrinOptionalString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_store_handle_list_accounts_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_store_handle_list_mailboxes_json(TovrinHandle handle, TovrinString account_id, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_store_handle_list_messages_json(TovrinHandle handle, TovrinString mailbox_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_store_handle_load_message_json(TovrinHandle handle, TovrinString message_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT TovrinOptionalString tovrin_core_fn_method_core_mail_store_handle_load_sync_token(TovrinHandle handle, TovrinString mailbox_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_store_handle_save_sync_token(TovrinHandle handle, TovrinString mailbox_id_json, TovrinString token, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT int32_t tovrin_core_fn_method_core_mail_store_handle_schema_version(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_store_handle_search_messages_json(TovrinHandle handle, TovrinString account_id, TovrinString query, int32_t limit, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_store_handle_upsert_account_json(TovrinHandle handle, TovrinString account_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_store_handle_upsert_mailbox_json(TovrinHandle handle, TovrinString mailbox_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_store_handle_upsert_message_json(TovrinHandle handle, TovrinString message_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(StoreBridgeError);

/* ---- CoreMailSyncOrchestrator ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_mail_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_mail_sync_orchestrator(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_mail_sync_orchestrator_new(TovrinString store_path, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
/* Closes the store connections kept for the next call but those a folder's next run needs: for
   when mail work has settled. */
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_sync_orchestrator_close_idle_stores(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_sync_orchestrator_configure_json(TovrinHandle handle, TovrinString snapshot_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT uint64_t tovrin_core_fn_method_core_mail_sync_orchestrator_deferred_roles_delay_secs(TovrinHandle handle, TovrinString power_profile, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
/* The answer of a mail work item carries only what the item changed in its folder's list, never
 * the whole list (which made a large folder's sync quadratic). A folder lists every message it
 * holds from the moment its header is stored (a listing's stub: subject, addresses, dates and
 * flags); its body comes later. A stub's row has "storeHasBodyPayload" false, no snippet and no
 * attachments; when its body is stored the same row (same id, same received time, so the same
 * place) comes again with them. Folder counts count stubs. Search still finds a message by its
 * body only once that is stored; opening a stub fetches its body (hydrate_message_json).
 * Its "summary" (null for a folder list refresh):
 *   "messages": the folder's rows that the item wrote (listing stubs, rows whose body it stored),
 *     newest first, ties by descending provider id; each row a Message record without bodies or
 *     source, as the store lists it. A reader replaces a row it shows in place.
 *   "removedProviderMessageIds": provider ids the folder no longer lists: removed by the server
 *     or by a full listing, or written by the item and no longer in the folder (moved away; a
 *     reader drops those it does not show).
 *   "messageCount": how many rows the folder lists after the item (the whole list's length).
 *   "reloadList": true when the item could not name its changes (the paged Exchange sync): the
 *     reader reads the folder's list from the store.
 *   "nextSyncToken", "hadChanges", "outcome", "scheduleBodyPrefetch" as before.
 * A reader keeps its own copy of the list, applies each answer's changes in order, and reads the
 * whole list from the store again when its length then differs from "messageCount" (an item that
 * failed after storing some bodies answers nothing). The prototype is unchanged; the contract
 * version moved with this answer (an application reading whole lists refuses this library) and
 * again when stubs became listed (33: an application that hid rows without a body would show a
 * count its list does not hold). */
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_execute_work_item_json(TovrinHandle handle, TovrinString item_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT uint64_t tovrin_core_fn_method_core_mail_sync_orchestrator_foreground_refresh_minimum_secs(TovrinHandle handle, TovrinString power_profile, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT uint64_t tovrin_core_fn_method_core_mail_sync_orchestrator_mail_op_queue_poll_interval_secs(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_background_tick_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_deferred_roles_sync_json(TovrinHandle handle, TovrinString roles_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_launch_message_sync_json(TovrinHandle handle, int8_t defer_non_inbox, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_launch_sync_json(TovrinHandle handle, int8_t defer_non_inbox, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_push_notification_json(TovrinHandle handle, TovrinString account_id, TovrinString mailbox_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_user_refresh_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_mail_sync_orchestrator_plan_user_refresh_message_sync_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_sync_orchestrator_prune_mail_sync_window_json(TovrinHandle handle, TovrinString account_id, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT void tovrin_core_fn_method_core_mail_sync_orchestrator_record_user_activity(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);

/* ---- CoreSyncSession ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_sync_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_sync_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_sync_session_new(TovrinString store_path, TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
/* {"more":false,"movedMessages":[{"previousId":<MessageId>,"currentId":<MessageId>}]}: the messages
 * a move gave the server's new id, which the store now holds them under; "foldersChanged":true is
 * added when a folder took the server's id (a folder made or renamed here): read the list again. */
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_sync_session_drain_mail_op_queue(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_sync_session_hydrate_message_json(TovrinHandle handle, TovrinString message_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_sync_session_list_ews_item_ids_json(TovrinHandle handle, TovrinString mailbox_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
/* As the drain; "more" is true when the batch was full and more due operations may remain. */
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_sync_session_process_mail_op_queue_once(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_sync_session_refresh_mailbox_json(TovrinHandle handle, TovrinString mailbox_id_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_sync_session_refresh_mailboxes_json(TovrinHandle handle, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_sync_session_sync_ews_folder_hierarchy_json(TovrinHandle handle, TovrinOptionalString sync_token, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_sync_session_sync_ews_mailbox_page_json(TovrinHandle handle, TovrinString mailbox_id_json, TovrinOptionalString sync_token, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SyncBridgeError);

/* ---- Calendar, contact, task, rules, directory and out-of-office sessions ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_calendar_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_calendar_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_calendar_session_new(TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_calendar_session_invoke_json(TovrinHandle handle, TovrinString operation, TovrinString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_contact_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_contact_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_contact_session_new(TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
/* Operations: "syncContacts" {"syncToken"?}, "searchContacts" {"query"}, and "createContact"
 * {"displayName"?, "givenName"?, "familyName"?, "emails"?: [text], "phones"?: [text],
 * "organization"?}, which creates the contact on the server (Microsoft 365 and Google accounts;
 * others fail with a capability error) and answers the Contact record the server made, with its
 * new provider id. The prototype is unchanged; the contract version moved with the operation. */
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_contact_session_invoke_json(TovrinHandle handle, TovrinString operation, TovrinString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_task_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_task_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_task_session_new(TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_task_session_invoke_json(TovrinHandle handle, TovrinString operation, TovrinString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_rules_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_rules_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_rules_session_new(TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_rules_session_invoke_json(TovrinHandle handle, TovrinString operation, TovrinString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_directory_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_directory_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_directory_session_new(TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_directory_session_invoke_json(TovrinHandle handle, TovrinString operation, TovrinString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_out_of_office_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_out_of_office_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_out_of_office_session_new(TovrinString account_id, TovrinString provider_type, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_out_of_office_session_invoke_json(TovrinHandle handle, TovrinString operation, TovrinString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);

/* ---- CoreMeetingSession ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_meeting_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_meeting_session(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_meeting_session_new(TovrinString account_id, TovrinString service, TovrinCallbackHandle secrets, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_meeting_session_invoke_json(TovrinHandle handle, TovrinString operation, TovrinString payload_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(MailBridgeError);

/* ---- CoreSecurityScanner ---- */

TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_clone_core_security_scanner(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT void tovrin_core_fn_free_core_security_scanner(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinHandle tovrin_core_fn_constructor_core_security_scanner_new(TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_security_scanner_compute_body_hash(TovrinHandle handle, TovrinOptionalString html, TovrinOptionalString plain, TovrinString from_email, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT int32_t tovrin_core_fn_method_core_security_scanner_scan_engine_version(TovrinHandle handle, TovrinCoreCallStatus* status);
TOVRIN_CORE_EXPORT TovrinString tovrin_core_fn_method_core_security_scanner_scan_message(TovrinHandle handle, TovrinString message_json, TovrinString config_json, TovrinCoreCallStatus* status) TOVRIN_CORE_ERRORS(SecurityBridgeError);

#ifdef __cplusplus
}
#endif

#endif /* TOVRIN_CORE_H */
