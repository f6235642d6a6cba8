/*
 * Applies an account's enabled mail rules to unread messages near the top of a mailbox. Quick
 * checks on the caller's side pick the candidates, a pool job loads them afresh and decides, and
 * the decisions then run through the mail actions one after another. The returned future delivers
 * what was decided, whether or not each action succeeded.
 */
#include "tovrin_app_mail/local_mail_rules.hpp"

#include <QUuid>
#include <algorithm>

#include "tovrin_app_model/core_pool.hpp"
#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

using namespace futures;

namespace {

// One accented letter can be stored as one code point or as two. Message texts and rule values are
// both brought to the composed form, so the two spellings match.
QString composed(const std::string& text) {
  return QString::fromStdString(text).normalized(QString::NormalizationForm_C);
}

MailRuleAddress person(const MailAddress& a) { return {a.name ? composed(*a.name) : QString(), composed(a.email)}; }

QString folderKey(const QString& name) { return name.trimmed().toLower(); }

// What the pool job decided: per message, nothing, mark read, flag, delete or a move target.
struct Decisions {
  std::vector<MessageID> markRead, flag, remove;
  // One entry per target mailbox, in the order the targets first came up, so each target needs a
  // single move call.
  std::vector<std::pair<MailboxID, std::vector<MessageID>>> moves;
};

using Steps = std::vector<std::function<QFuture<void>()>>;

// Runs step i and calls itself for the next one when its future finishes. The finished future is
// not inspected, so a failed step does not hold up the rest. An empty list calls done at once.
void runSteps(QObject* context, std::shared_ptr<Steps> steps, std::size_t i, std::function<void()> done) {
  if (i >= steps->size()) return done();
  futures::then(context, (*steps)[i](),
                [context, steps, i, done](QFuture<void>) { runSteps(context, steps, i + 1, done); });
}

}  // namespace

LocalMailRules::LocalMailRules(MailActions& actions, std::shared_ptr<MailStore> store, QThreadPool& pool, Hooks hooks,
                               QObject* parent)
    : QObject(parent), actions_(actions), store_(std::move(store)), pool_(pool), hooks_(std::move(hooks)) {}

MailRuleMessageFields LocalMailRules::ruleFields(const Message& m) {
  MailRuleMessageFields f;
  f.from = person(m.from);
  for (const auto& a : m.to) f.to.push_back(person(a));
  for (const auto& a : m.cc) f.cc.push_back(person(a));
  for (const auto& a : m.bcc) f.bcc.push_back(person(a));
  f.subject = composed(m.subject);
  // A missing body stays unset, while a missing snippet becomes an empty string.
  if (m.bodyPlain) f.bodyPlain = composed(*m.bodyPlain);
  f.snippet = m.snippet ? composed(*m.snippet) : QString();
  return f;
}

// Compares names without regard to case or surrounding spaces. A blank name matches nothing, and
// among equal names the first mailbox wins.
std::optional<MailboxID> LocalMailRules::resolveTargetMailboxId(const std::vector<Mailbox>& mailboxes,
                                                                const QString& folderName) {
  const QString wanted = folderKey(folderName);
  if (wanted.isEmpty()) return std::nullopt;
  for (const auto& m : mailboxes)
    if (folderKey(QString::fromStdString(m.name)) == wanted) return m.id;
  return std::nullopt;
}

// Each check that leaves nothing to do answers with a finished future holding an empty result, so
// callers need no special case.
QFuture<LocalMailRules::RunResult> LocalMailRules::applyMailRulesAfterMailboxRefresh(const MailboxID& mailboxId) {
  const AccountID accountId = mailboxId.accountId;
  if (!hooks_.hasAccount || !hooks_.hasAccount(accountId)) return readyFuture(RunResult{});

  // Any mailbox of the account but Trash: a delete there would be for good.
  const auto mailboxes = hooks_.mailboxes ? hooks_.mailboxes(accountId) : std::vector<Mailbox>{};
  const auto here =
      std::find_if(mailboxes.begin(), mailboxes.end(), [&](const Mailbox& m) { return m.id == mailboxId; });
  if (here == mailboxes.end() || here->role == MailboxRole::trash) return readyFuture(RunResult{});

  const auto cached = hooks_.cachedMessages ? hooks_.cachedMessages(mailboxId) : nullptr;
  if (!cached || cached->empty()) return readyFuture(RunResult{});

  // The unread among the newest 120 of the list.
  std::vector<MessageID> candidates;
  // The limit is applied before the filters. If the first 100 of 120 messages are read, at most 20
  // candidates remain; the search does not go further down.
  const auto limit = std::min(cached->size(), kCandidateLimit);
  for (std::size_t i = 0; i < limit; ++i) {
    const auto& m = (*cached)[i];
    if (m.flags.count(MessageFlag::read)) continue;
    if (m.accountId != accountId) continue;
    if (std::find(m.mailboxIds.begin(), m.mailboxIds.end(), mailboxId) == m.mailboxIds.end()) continue;
    candidates.push_back(m.id);
  }
  if (candidates.empty()) return readyFuture(RunResult{});

  QList<MailRule> rules;
  const auto all = hooks_.rules
                       ? hooks_.rules(accountId)
                       : MailRuleSettings::rules(QUuid::fromString(QString::fromStdString(accountId.uuidString())));
  for (auto rule : all) {
    if (!rule.isEnabled) continue;
    // The loop variable is a copy, so the stored rule keeps its own spelling.
    rule.condition.value = rule.condition.value.normalized(QString::NormalizationForm_C);
    rules.append(rule);
  }
  if (rules.isEmpty()) return readyFuture(RunResult{});

  // The job holds its own reference to the store and copies of everything else, so it does not
  // touch this object from the pool thread.
  auto store = store_;
  auto decided = runOnPool(pool_, [store, candidates, rules, mailboxes, mailboxId] {
    Decisions d;
    // Each message as it is now: one read, moved or deleted meanwhile is left alone.
    const auto fresh = store->loadMessages(candidates);
    for (const auto& id : candidates) {
      auto it = fresh.find(id);
      if (it == fresh.end()) continue;
      const Message& m = it->second;
      if (m.flags.count(MessageFlag::read)) continue;
      if (std::find(m.mailboxIds.begin(), m.mailboxIds.end(), mailboxId) == m.mailboxIds.end()) continue;
      // One rule decides per message, so a message is not, for instance, both flagged and moved by
      // the same run.
      const auto index = MailRuleMatching::decidingRule(rules, ruleFields(m));
      if (!index) continue;
      const MailRule& rule = rules[static_cast<qsizetype>(*index)];
      switch (rule.action.type) {
        case MailRule::ActionType::markRead:
          d.markRead.push_back(id);
          break;
        case MailRule::ActionType::flag:
          // Already flagged: nothing to change, and no commit to start another run.
          if (!m.flags.count(MessageFlag::starred)) d.flag.push_back(id);
          break;
        case MailRule::ActionType::delete_:
          d.remove.push_back(id);
          break;
        case MailRule::ActionType::moveToFolder: {
          // A folder the account does not have: the message stays as it is.
          const auto target = resolveTargetMailboxId(mailboxes, *rule.action.targetFolder);
          // A move into the mailbox the message is already being looked at in is skipped as well.
          if (!target || *target == mailboxId) break;
          auto slot = std::find_if(d.moves.begin(), d.moves.end(), [&](const auto& e) { return e.first == *target; });
          if (slot == d.moves.end()) {
            d.moves.emplace_back(*target, std::vector<MessageID>{});
            slot = std::prev(d.moves.end());
          }
          slot->second.push_back(id);
          break;
        }
      }
    }
    return d;
  });

  auto promise = startedPromise<RunResult>();
  futures::then(this, decided, [this, promise](QFuture<Decisions> done) {
    // A failed or cancelled job has no result to read. The promise is still finished, with an
    // empty result, so the caller is not left waiting.
    if (failureOf(done) || done.resultCount() == 0) return finishWith(promise, RunResult{});
    // Shared, because the steps below run after this callback has returned and still read the
    // lists.
    auto d = std::make_shared<Decisions>(done.result());
    auto result = std::make_shared<RunResult>();
    result->markedRead = d->markRead;
    result->flagged = d->flag;
    result->deleted = d->remove;
    result->moved = d->moves;
    // One action after the other, each awaited; the mail actions read the messages again and
    // report their own failures.
    auto steps = std::make_shared<Steps>();
    // The order is read, star, moves and deletions last. An empty list adds no step, so no action
    // is called without messages.
    if (!d->markRead.empty()) steps->push_back([this, d] { return actions_.applyRuleFlag(d->markRead, MessageFlag::read); });
    if (!d->flag.empty()) steps->push_back([this, d] { return actions_.applyRuleFlag(d->flag, MessageFlag::starred); });
    for (std::size_t i = 0; i < d->moves.size(); ++i)
      steps->push_back([this, d, i] { return actions_.moveMessages(d->moves[i].second, d->moves[i].first); });
    if (!d->remove.empty()) steps->push_back([this, d] { return actions_.deleteMessages(d->remove); });
    // The result is handed out only after the last step has finished, so a caller that waits for
    // it does not overlap with these actions.
    runSteps(this, steps, 0, [promise, result] { finishWith(promise, *result); });
  });
  return promise->future();
}

}  // namespace tovrin_app
