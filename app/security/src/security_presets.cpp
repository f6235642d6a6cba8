// Security presets: the global settings as one JSON document, and reading one back. An import
// is first turned into the list of changes it would make; nothing is written until the user
// has seen that list and accepted it.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

#include "tovrin_app_platform/app_group.hpp"
#include "tovrin_app_security/security_settings.hpp"

namespace tovrin_app {

namespace {

// Selects the check in decodeSnapshot and the way previewPresetImport finds the present value. The
// five kinds between integer and text are strings that must also name a known enum value.
enum class Kind { boolean, integer, scope, mode, scanScope, sensitivity, transmission, text, stringArray };
// Says when a change counts as weakening protection: whenOn for switches that open something,
// whenOff for checks that protect while on. It only marks lines of the preview and does not stop
// an import. For mode, text and transmission fields the preview decides by the kind, so changing
// the entry in the table alone has no effect there.
enum class Weaker { never, whenOn, whenOff, anyChange, whenLarger, modeOrder, whenAdded };

// One preset value: json is its name in the document, settingsKey the stored preference, and label
// the text put into the plan. A new row is checked and previewed at once, but exportPreset and
// applyPresetImport name their values by hand and need a line of their own. A required value must
// be in every preset, because applyPresetImport reads it without asking whether it is there.
struct Field {
  const char* json;
  Kind kind;
  bool required;
  const char* settingsKey;
  const char* label;
  Weaker weaker;
};

// In the order the import writes them.
const Field kFields[] = {
    {"scopeMode", Kind::scope, true, "security.scopeMode", "Security scope", Weaker::never},
    {"remoteContentModeGlobal", Kind::mode, true, "security.remoteContentMode", "Remote content (all accounts)",
     Weaker::modeOrder},
    {"phishingMasterGlobal", Kind::boolean, true, "security.phishingMasterEnabled", "Phishing checks", Weaker::whenOff},
    {"backgroundPhishingScanEnabled", Kind::boolean, true, "security.backgroundPhishingScanEnabled",
     "Background phishing scan", Weaker::never},
    {"phishingScanScope", Kind::scanScope, false, "security.phishing.scanScope", "Phishing scan scope", Weaker::never},
    {"phishingBackgroundMaxMessages", Kind::integer, false, "security.phishing.bgMaxMessages",
     "Messages per background scan", Weaker::never},
    {"phishingBackgroundWiFiOnly", Kind::boolean, false, "security.phishing.bgWiFiOnly",
     "Background scan on unmetered networks only", Weaker::never},
    {"phishingApplyTrustedDomains", Kind::boolean, false, "security.phishing.applyTrustedDomains",
     "Skip phishing checks for trusted domains", Weaker::whenOn},
    {"phishingSignalLinkMismatch", Kind::boolean, false, "security.phishing.sig.linkMismatch", "Signal: link mismatch",
     Weaker::whenOff},
    {"phishingSignalDisplayName", Kind::boolean, false, "security.phishing.sig.displayName",
     "Signal: display name versus sender", Weaker::whenOff},
    {"phishingSignalReplyTo", Kind::boolean, false, "security.phishing.sig.replyTo", "Signal: different Reply-To",
     Weaker::whenOff},
    {"phishingSignalUrgency", Kind::boolean, false, "security.phishing.sig.urgency", "Signal: urgency wording",
     Weaker::whenOff},
    {"phishingSignalPlainVsHtml", Kind::boolean, false, "security.phishing.sig.plainVsHtml",
     "Signal: plain and HTML links differ", Weaker::whenOff},
    {"phishingSignalHiddenHtml", Kind::boolean, false, "security.phishing.sig.hiddenHtml", "Signal: hidden HTML text",
     Weaker::whenOff},
    {"phishingSignalAttachment", Kind::boolean, false, "security.phishing.sig.attachment",
     "Signal: risky attachment names", Weaker::whenOff},
    {"phishingSpellingEnabled", Kind::boolean, false, "security.phishing.spellingEnabled", "Spelling-density signal",
     Weaker::whenOff},
    {"phishingSpellingSensitivity", Kind::sensitivity, false, "security.phishing.spellingSensitivity",
     "Spelling sensitivity", Weaker::never},
    {"optInUrlReputation", Kind::boolean, true, "security.optInUrlReputation",
     "Send links to a reputation service", Weaker::whenOn},
    {"urlReputationTransmissionMode", Kind::transmission, false, "security.urlReputation.transmissionMode",
     "What is sent to the reputation service", Weaker::anyChange},
    {"urlReputationCustomEndpointURL", Kind::text, false, "security.urlReputation.customEndpointURL",
     "Custom reputation service address", Weaker::anyChange},
    {"showServerSideUrlHints", Kind::boolean, true, "security.showServerSideUrlHints", "Wrapped-link hints",
     Weaker::whenOff},
    {"mcpAllowReadMessages", Kind::boolean, true, "security.mcp.allowReadMessages", "Automation may read mail",
     Weaker::whenOn},
    {"mcpAllowMoveDelete", Kind::boolean, true, "security.mcp.allowMoveDelete", "Automation may move and delete mail",
     Weaker::whenOn},
    {"mcpAllowSendMail", Kind::boolean, false, "security.mcp.allowSendMail", "Automation may send mail",
     Weaker::whenOn},
    {"mcpRequireConfirmationForDestructive", Kind::boolean, true, "security.mcp.requireConfirmationForDestructive",
     "Automation must confirm moves and deletes", Weaker::whenOff},
    {"mcpRequireConfirmationForSend", Kind::boolean, false, "security.mcp.requireConfirmationForSend",
     "Automation must confirm sending", Weaker::whenOff},
    {"attachmentAllowInAppOpenExtensions", Kind::stringArray, true, "security.attachment.allowInAppOpenExtensionsJSON",
     "High-risk file types opened in the app", Weaker::whenAdded},
    {"trustedDomains", Kind::stringArray, false, "security.trustedDomainsJSON", "Trusted domains", Weaker::anyChange},
    {"trustedSenderEmails", Kind::stringArray, false, "security.trustedSenderEmailsJSON", "Trusted senders",
     Weaker::anyChange},
    {"allowDataURLsInHTMLGlobal", Kind::boolean, false, "security.allowDataURLsInHTML", "Inline data: resources",
     Weaker::whenOn},
    {"maxInlineDataURLDecodedBytesGlobal", Kind::integer, false, "security.maxInlineDataURLDecodedBytes",
     "Largest inline data: resource (bytes)", Weaker::whenLarger},
};

// Never returns, so the code after a failed check in decodeSnapshot runs only for values that
// passed.
[[noreturn]] void fail(const QString& text) { throw SecurityPresetError(text.toStdString()); }

// Asks each enum's own reader, so a preset accepts just the strings that the settings use. The
// default is true because the remaining kinds have checks of their own in decodeSnapshot.
bool validEnum(Kind k, const QString& s) {
  switch (k) {
    case Kind::scope:
      return securityScopeModeFromRaw(s).has_value();
    case Kind::mode:
      return remoteContentModeFromRaw(s).has_value();
    case Kind::scanScope:
      return phishingScanScopeFromRaw(s).has_value();
    case Kind::sensitivity:
      return spellingSensitivityFromRaw(s).has_value();
    case Kind::transmission:
      return transmissionModeFromRaw(s).has_value();
    default:
      return true;
  }
}

// Checks every field's presence and kind; throws on the first fault. Absent or null optional
// fields are removed so that later steps only see present values.
QJsonObject decodeSnapshot(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) fail(QStringLiteral("The preset is not valid JSON: ") + error.errorString());
  if (!doc.isObject()) fail(QStringLiteral("The preset is not a JSON object."));
  const QJsonObject in = doc.object();
  QJsonObject out;
  // Walks the table and not the document, so members that the table does not know are dropped
  // without an error.
  for (const Field& f : kFields) {
    const QString key = QString::fromLatin1(f.json);
    const QJsonValue v = in.value(key);
    // A JSON null counts as absent. For an optional field this means that the import leaves the
    // present setting alone.
    if (v.isUndefined() || v.isNull()) {
      if (f.required) fail(QStringLiteral("The preset lacks the required value \u201c%1\u201d.").arg(key));
      continue;
    }
    bool ok = false;
    switch (f.kind) {
      case Kind::boolean:
        ok = v.isBool();
        break;
      case Kind::integer:
        // Whole numbers only: 5.0 passes and 5.5 does not. The bound lies just under 2^53, about
        // 9.007e15, up to which a double holds every whole number exactly, so the later toInteger
        // calls lose nothing.
        ok = v.isDouble() && std::floor(v.toDouble()) == v.toDouble() && std::fabs(v.toDouble()) < 9.0e15;
        break;
      case Kind::text:
        ok = v.isString();
        break;
      case Kind::stringArray:
        ok = v.isArray() && std::all_of(v.toArray().begin(), v.toArray().end(), [](const QJsonValue& e) { return e.isString(); });
        break;
      default:
        ok = v.isString() && validEnum(f.kind, v.toString());
        break;
    }
    if (!ok) fail(QStringLiteral("The preset value \u201c%1\u201d has the wrong kind or an unknown value.").arg(key));
    out.insert(key, v);
  }
  // An absent address is undefined, not a string, and skips this test. One that is present must
  // satisfy isAcceptableCustomEndpoint, or the whole preset is refused.
  const QJsonValue endpoint = out.value(QStringLiteral("urlReputationCustomEndpointURL"));
  if (endpoint.isString() && !SecuritySettingsStore::isAcceptableCustomEndpoint(endpoint.toString()))
    fail(QStringLiteral("The preset's reputation service address must be an https address."));
  return out;
}

// Relies on decodeSnapshot having checked the elements, since toString turns anything that is not
// a string into empty text. An absent value gives an empty list.
QStringList arrayOf(const QJsonValue& v) {
  QStringList out;
  for (const QJsonValue& e : v.toArray()) out.append(e.toString());
  return out;
}

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

// Ranks the modes by how much they load, so that the preview can compare them as numbers. Unknown
// text ranks as strict, the same fallback that the preview uses for a stored value.
int modeRank(const QString& raw) {
  switch (remoteContentModeFromRaw(raw).value_or(RemoteContentMode::strict)) {
    case RemoteContentMode::strict:
      return 0;
    case RemoteContentMode::balanced:
      return 1;
    case RemoteContentMode::permissive:
      return 2;
  }
  return 0;
}

}  // namespace

// One weakening change is enough to mark the whole plan; a plan without changes gives false.
bool SecurityPresetImportPlan::weakensProtection() const {
  return std::any_of(changes.begin(), changes.end(), [](const auto& c) { return c.weakensProtection; });
}

// Writes the settings under the json names in kFields, and the required ones unconditionally, so
// that decodeSnapshot finds them all. The Safe Browsing API key is not among them and so stays out
// of the document.
QByteArray SecuritySettingsStore::exportPreset(bool redactTrustedDomains) const {
  const AccountID nobody(Uuid{});
  QJsonObject o;
  o.insert(QStringLiteral("scopeMode"), rawValue(scopeMode()));
  // Reads the stored global value directly. Missing or unknown text is exported as strict, so the
  // document never carries a mode that the import would refuse.
  o.insert(QStringLiteral("remoteContentModeGlobal"),
           rawValue(remoteContentModeFromRaw(raw(QStringLiteral("security.remoteContentMode")).toString())
                        .value_or(RemoteContentMode::strict)));
  o.insert(QStringLiteral("phishingMasterGlobal"), readBool(QStringLiteral("security.phishingMasterEnabled")));
  o.insert(QStringLiteral("allowDataURLsInHTMLGlobal"), readBool(QStringLiteral("security.allowDataURLsInHTML")));
  // toLongLong gives 0 for a value it cannot read, and a limit below 1 is left out. The import
  // would ignore such a number anyway.
  const qint64 inlineLimit = raw(QStringLiteral("security.maxInlineDataURLDecodedBytes")).toLongLong();
  if (inlineLimit >= 1) o.insert(QStringLiteral("maxInlineDataURLDecodedBytesGlobal"), inlineLimit);
  o.insert(QStringLiteral("backgroundPhishingScanEnabled"), backgroundPhishingScanEnabled());
  o.insert(QStringLiteral("phishingScanScope"), rawValue(phishingScanScope()));
  o.insert(QStringLiteral("phishingBackgroundMaxMessages"), phishingBackgroundMaxMessagesPerRun());
  o.insert(QStringLiteral("phishingBackgroundWiFiOnly"), phishingBackgroundWiFiOnly());
  o.insert(QStringLiteral("phishingApplyTrustedDomains"), phishingApplyTrustedDomainsToHeuristics());
  o.insert(QStringLiteral("phishingSignalLinkMismatch"), phishingSignal(Signal::linkMismatch));
  o.insert(QStringLiteral("phishingSignalDisplayName"), phishingSignal(Signal::displayNameVsFrom));
  o.insert(QStringLiteral("phishingSignalReplyTo"), phishingSignal(Signal::replyToDiffers));
  o.insert(QStringLiteral("phishingSignalUrgency"), phishingSignal(Signal::urgencyKeywords));
  o.insert(QStringLiteral("phishingSignalPlainVsHtml"), phishingSignal(Signal::plainVsHtmlUrls));
  o.insert(QStringLiteral("phishingSignalHiddenHtml"), phishingSignal(Signal::hiddenHtmlStyles));
  o.insert(QStringLiteral("phishingSignalAttachment"), phishingSignal(Signal::attachmentMetadata));
  o.insert(QStringLiteral("phishingSpellingEnabled"), phishingSpellingEnabled());
  o.insert(QStringLiteral("phishingSpellingSensitivity"), rawValue(phishingSpellingSensitivity()));
  o.insert(QStringLiteral("optInUrlReputation"), optInUrlReputation());
  o.insert(QStringLiteral("urlReputationTransmissionMode"), rawValue(urlReputationTransmissionMode()));
  const QString endpoint = urlReputationCustomEndpointURL();
  // A blank address is left out, so the importing side keeps the one it has.
  if (!endpoint.trimmed().isEmpty()) o.insert(QStringLiteral("urlReputationCustomEndpointURL"), endpoint);
  o.insert(QStringLiteral("showServerSideUrlHints"), showServerSideUrlHints());
  o.insert(QStringLiteral("mcpAllowReadMessages"), mcpAllowReadMessages());
  o.insert(QStringLiteral("mcpAllowMoveDelete"), mcpAllowMoveDelete());
  o.insert(QStringLiteral("mcpAllowSendMail"), mcpAllowSendMail());
  o.insert(QStringLiteral("mcpRequireConfirmationForDestructive"), mcpRequireConfirmationForDestructive());
  o.insert(QStringLiteral("mcpRequireConfirmationForSend"), mcpRequireConfirmationForSend());
  // A QSet has no fixed order, so two exports of the same settings can list the extensions
  // differently. The preview sorts both sides before it compares them.
  const QSet<QString> exts = attachmentAllowInAppOpenExtensions();
  o.insert(QStringLiteral("attachmentAllowInAppOpenExtensions"), QJsonArray::fromStringList(QStringList(exts.begin(), exts.end())));
  // Redaction covers the sender addresses as well as the domains. Importing such a preset leaves
  // both of the receiver's lists as they are, even with merging on.
  if (!redactTrustedDomains) {
    o.insert(QStringLiteral("trustedDomains"), QJsonArray::fromStringList(trustedDomains()));
    o.insert(QStringLiteral("trustedSenderEmails"), QJsonArray::fromStringList(trustedSenderEmails()));
  }
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Works out the differences without writing a setting, and throws if the document is faulty. Where
// the import changes a value on its way in, the same step is repeated here, so that the user is
// shown what will be stored; the two methods have to be kept in line.
SecurityPresetImportPlan SecuritySettingsStore::previewPresetImport(const QByteArray& json,
                                                                    bool mergeTrustedDomains) const {
  const QJsonObject snap = decodeSnapshot(json);
  SecurityPresetImportPlan plan;
  // applyPresetImport decodes this text again and does not read plan.changes. Editing the list of
  // changes would alter what is shown but not what is written.
  plan.document = json;
  plan.mergeTrustedDomains = mergeTrustedDomains;
  for (const Field& f : kFields) {
    const QString key = QString::fromLatin1(f.json);
    if (!snap.contains(key)) continue;
    const QJsonValue v = snap.value(key);
    const QString settingsKey = QString::fromLatin1(f.settingsKey);
    QString before, after;
    bool weaker = false;
    switch (f.kind) {
      case Kind::boolean: {
        // The wrapped-link hints and both confirmation switches go through readBoolObjectOrTrue,
        // the rest through readBool. b has to be the value now in force, because the shown text
        // and the weakening mark both rest on it.
        const bool b = settingsKey == QLatin1String("security.showServerSideUrlHints") ||
                               settingsKey.startsWith(QLatin1String("security.mcp.requireConfirmation"))
                           ? readBoolObjectOrTrue(settingsKey)
                           : readBool(settingsKey);
        const bool a = v.toBool();
        before = onOff(b);
        after = onOff(a);
        // Only a real flip counts: under whenOff, going from on to off weakens, while off to off
        // does not.
        weaker = (f.weaker == Weaker::whenOn && a && !b) || (f.weaker == Weaker::whenOff && !a && b);
        break;
      }
      case Kind::integer: {
        qint64 b = 0, a = v.toInteger();
        if (key == QLatin1String("phishingBackgroundMaxMessages")) {
          b = phishingBackgroundMaxMessagesPerRun();
          // Held to the range before the comparison, so 1000 is shown as 500 and 2 as 5.
          a = std::clamp<qint64>(a, 5, 500);
        } else {
          b = raw(settingsKey).toLongLong();
          // This continue acts on the loop over kFields, so the field gets no line in the plan.
          if (a <= 0) continue;  // ignored by the import
          // The same bounds as in applyPresetImport, so an oversized limit is previewed as the
          // maximum that will be stored.
          a = std::clamp(a, minInlineDataURLBytes, maxInlineDataURLBytes);
        }
        before = QString::number(b);
        after = QString::number(a);
        weaker = f.weaker == Weaker::whenLarger && a > b;
        break;
      }
      case Kind::stringArray: {
        // Without merging, applyPresetImport leaves both lists alone, so no change may be
        // announced for them.
        if ((key == QLatin1String("trustedDomains") || key == QLatin1String("trustedSenderEmails")) &&
            !mergeTrustedDomains)
          continue;
        QStringList b, a = arrayOf(v);
        if (key == QLatin1String("trustedDomains")) {
          b = trustedDomains();
        } else if (key == QLatin1String("trustedSenderEmails")) {
          b = trustedSenderEmails();
          QStringList canon;
          for (const QString& e : a) {
            const QString c = canonicalTrustEmail(e);
            if (!c.isEmpty() && !canon.contains(c)) canon.append(c);
          }
          a = canon;
        } else {
          const QSet<QString> current = attachmentAllowInAppOpenExtensions();
          b = QStringList(current.begin(), current.end());
          // The import stores extensions in lowercase and as a set. Folding, removing repeats and
          // sorting here keep "EXE" beside "exe", or a mere change of order, from showing as a
          // difference.
          for (QString& e : a) e = e.toLower();
          a.removeDuplicates();
          std::sort(b.begin(), b.end());
          std::sort(a.begin(), a.end());
          // Only an extension that is not yet allowed weakens protection. Going from "exe, js" to
          // "exe" is listed as a change but not marked.
          weaker = std::any_of(a.begin(), a.end(), [&](const QString& e) { return !current.contains(e); });
        }
        // The trusted lists are compared in order, and a removal is marked just like an addition.
        // The extension list is whenAdded and keeps the result from above.
        if (f.weaker == Weaker::anyChange) weaker = a != b;
        before = b.join(QStringLiteral(", "));
        after = a.join(QStringLiteral(", "));
        break;
      }
      case Kind::text:
        before = urlReputationCustomEndpointURL();
        after = v.toString();
        // Any difference is marked, whatever the new address is, because it changes where links
        // are sent.
        weaker = before != after;
        break;
      default: {
        // The raw text is only a starting point. Each branch below replaces it with the value that
        // the settings make of it, so missing or unknown stored text shows as the mode in force
        // and not as a blank.
        before = raw(settingsKey).toString();
        after = v.toString();
        if (f.kind == Kind::mode) {
          before = rawValue(remoteContentModeFromRaw(before).value_or(RemoteContentMode::strict));
          // Strict (0) to balanced (1) weakens; permissive (2) to balanced does not.
          weaker = modeRank(after) > modeRank(before);
        } else if (f.kind == Kind::transmission) {
          before = rawValue(urlReputationTransmissionMode());
          // A change to hash prefixes is not marked, since that mode does not send full URLs. Any
          // other change is, including one between the two modes that do.
          weaker = after != before && after != rawValue(UrlReputationTransmissionMode::googleHashPrefixes);
        } else if (f.kind == Kind::scope) {
          before = rawValue(scopeMode());
        } else if (f.kind == Kind::scanScope) {
          before = rawValue(phishingScanScope());
        } else if (f.kind == Kind::sensitivity) {
          before = rawValue(phishingSpellingSensitivity());
        }
        break;
      }
    }
    // Compares the texts as shown, so the plan lists only differences that the user can see.
    if (before == after) continue;
    plan.changes.push_back({settingsKey, QString::fromLatin1(f.label), before, after, weaker});
  }
  return plan;
}

// Decodes and checks the document again, so a faulty one throws before the first setting is
// touched. It does not ask for consent; importPreset does that beforehand.
void SecuritySettingsStore::applyPresetImport(const SecurityPresetImportPlan& plan) {
  const QJsonObject s = decodeSnapshot(plan.document);
  // Optional values must be guarded with has. For an absent key, b gives false and t gives empty
  // text, and writing those would overwrite a setting that the preset never mentioned. Required
  // values need no guard after decodeSnapshot.
  const auto has = [&](const char* k) { return s.contains(QString::fromLatin1(k)); };
  const auto b = [&](const char* k) { return s.value(QString::fromLatin1(k)).toBool(); };
  const auto t = [&](const char* k) { return s.value(QString::fromLatin1(k)).toString(); };

  // The dereference relies on decodeSnapshot, which has already refused any text that this reader
  // does not know. The same holds for the other enum values below.
  setScopeMode(*securityScopeModeFromRaw(t("scopeMode")));
  prefs_.setValue(QStringLiteral("security.remoteContentMode"), t("remoteContentModeGlobal"));
  prefs_.setValue(QStringLiteral("security.phishingMasterEnabled"), b("phishingMasterGlobal"));
  prefs_.setValue(QStringLiteral("security.backgroundPhishingScanEnabled"), b("backgroundPhishingScanEnabled"));
  if (has("phishingScanScope")) setPhishingScanScope(*phishingScanScopeFromRaw(t("phishingScanScope")));
  // The document may hold a whole number of up to about 9.0e15, which does not fit an int. It is
  // clamped first so that the cast keeps its value.
  if (has("phishingBackgroundMaxMessages"))
    setPhishingBackgroundMaxMessagesPerRun(
        static_cast<int>(std::clamp<qint64>(s.value(QStringLiteral("phishingBackgroundMaxMessages")).toInteger(), -1, 100000)));
  if (has("phishingBackgroundWiFiOnly")) setPhishingBackgroundWiFiOnly(b("phishingBackgroundWiFiOnly"));
  if (has("phishingApplyTrustedDomains")) setPhishingApplyTrustedDomainsToHeuristics(b("phishingApplyTrustedDomains"));
  // exportPreset writes these same pairs of name and signal, so a change to one must be made in
  // the other. A signal that is missing from the preset keeps its present switch.
  const std::pair<const char*, Signal> signalFields[] = {
      {"phishingSignalLinkMismatch", Signal::linkMismatch},   {"phishingSignalDisplayName", Signal::displayNameVsFrom},
      {"phishingSignalReplyTo", Signal::replyToDiffers},      {"phishingSignalUrgency", Signal::urgencyKeywords},
      {"phishingSignalPlainVsHtml", Signal::plainVsHtmlUrls}, {"phishingSignalHiddenHtml", Signal::hiddenHtmlStyles},
      {"phishingSignalAttachment", Signal::attachmentMetadata}};
  for (const auto& [k, sig] : signalFields)
    if (has(k)) setPhishingSignal(sig, b(k));
  if (has("phishingSpellingEnabled")) setPhishingSpellingEnabled(b("phishingSpellingEnabled"));
  if (has("phishingSpellingSensitivity"))
    setPhishingSpellingSensitivity(*spellingSensitivityFromRaw(t("phishingSpellingSensitivity")));
  prefs_.setValue(QStringLiteral("security.optInUrlReputation"), b("optInUrlReputation"));
  if (has("urlReputationTransmissionMode"))
    setUrlReputationTransmissionMode(*transmissionModeFromRaw(t("urlReputationTransmissionMode")));
  if (has("urlReputationCustomEndpointURL")) setUrlReputationCustomEndpointURL(t("urlReputationCustomEndpointURL"));
  prefs_.setValue(QStringLiteral("security.showServerSideUrlHints"), b("showServerSideUrlHints"));
  prefs_.setValue(QStringLiteral("security.mcp.allowReadMessages"), b("mcpAllowReadMessages"));
  prefs_.setValue(QStringLiteral("security.mcp.allowMoveDelete"), b("mcpAllowMoveDelete"));
  if (has("mcpAllowSendMail")) setMcpAllowSendMail(b("mcpAllowSendMail"));
  prefs_.setValue(QStringLiteral("security.mcp.requireConfirmationForDestructive"),
                  b("mcpRequireConfirmationForDestructive"));
  if (has("mcpRequireConfirmationForSend")) setMcpRequireConfirmationForSend(b("mcpRequireConfirmationForSend"));
  // Hands over the complete list in place of the present one, so an empty array in the preset
  // clears the allowed extensions.
  QSet<QString> exts;
  for (const QString& e : arrayOf(s.value(QStringLiteral("attachmentAllowInAppOpenExtensions")))) exts.insert(e.toLower());
  setAttachmentAllowInAppOpenExtensions(exts);
  // The preset's lists go to the setters as they stand and are not joined here with the present
  // entries. With the flag off, neither list is touched, even if the preset has them.
  if (plan.mergeTrustedDomains) {
    if (has("trustedDomains")) setTrustedDomains(arrayOf(s.value(QStringLiteral("trustedDomains"))));
    if (has("trustedSenderEmails")) setTrustedSenderEmails(arrayOf(s.value(QStringLiteral("trustedSenderEmails"))));
  }
  if (has("allowDataURLsInHTMLGlobal"))
    prefs_.setValue(QStringLiteral("security.allowDataURLsInHTML"), b("allowDataURLsInHTMLGlobal"));
  if (has("maxInlineDataURLDecodedBytesGlobal")) {
    // Zero and negative limits are ignored, as the preview ignores them, so they leave the present
    // limit in place.
    const qint64 v = s.value(QStringLiteral("maxInlineDataURLDecodedBytesGlobal")).toInteger();
    if (v > 0)
      prefs_.setValue(QStringLiteral("security.maxInlineDataURLDecodedBytes"),
                      std::clamp(v, minInlineDataURLBytes, maxInlineDataURLBytes));
  }
  prefs_.sync();
  // Comes after the last write, so whatever bump sets off finds the whole preset in place,
  // including the values written directly to prefs_.
  bump();
}

// Previews, asks, then applies. A faulty preset throws from the preview before confirm is called,
// and a refusal returns false with nothing written.
bool SecuritySettingsStore::importPreset(const QByteArray& json, bool mergeTrustedDomains,
                                         const std::function<bool(const SecurityPresetImportPlan&)>& confirm) {
  const SecurityPresetImportPlan plan = previewPresetImport(json, mergeTrustedDomains);
  // Calling an empty std::function would throw, so a missing confirm is taken as a refusal.
  if (!confirm || !confirm(plan)) return false;
  applyPresetImport(plan);
  return true;
}

}  // namespace tovrin_app
