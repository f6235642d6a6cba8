// Rule features per kind of account, with and without its rules provider built.
#include <gtest/gtest.h>

#include "tovrin_app_services/rule_capabilities.hpp"

using namespace tovrin_app;

namespace {

// The twelve flags in record order as T and F.
std::string flags(const MailRuleCapabilities& c) {
  std::string out;
  // This order fixes what each position in the expected strings means, so a flag added or moved
  // here shifts the letters in every row below. For example, "FTTFFFFFFFFF" is local fallback and
  // the enabled toggle, nothing else.
  for (bool b : {c.supportsServerRules, c.supportsLocalRulesFallback, c.supportsRuleEnabledToggle,
                 c.supportsMailboxPickers, c.supportsGmailLabelActions, c.supportsMove, c.supportsDelete,
                 c.supportsMarkRead, c.supportsStar, c.supportsStopProcessing, c.supportsForward,
                 c.supportsGraphRulesConsentPrompt})
    out += b ? 'T' : 'F';
  return out;
}

}  // namespace

TEST(MailRuleCapabilities, PerKindOfAccount) {
  struct Row {
    ProviderType type;
    bool provider;
    const char* flags;
    const char* loading;
  };
  // For the Graph, Gmail and EWS kinds, a missing provider turns off the same four flags: server
  // rules, mailbox pickers, delete and mark read (positions 1, 4, 7 and 8). The IMAP rows and the
  // loading texts don't depend on it.
  const Row rows[] = {
      {ProviderType::imapSmtp, false, "FTTFFFFFFFFF", ""},
      {ProviderType::imapSmtp, true, "FTTFFFFFFFFF", ""},
      {ProviderType::microsoftGraph, true, "TFTTFTTTTTTT", "Loading folders from your account\u2026"},
      {ProviderType::microsoftGraph, false, "FFTFFTFFTTTT", "Loading folders from your account\u2026"},
      {ProviderType::gmail, true, "TFFTTFTTTFFF", "Loading labels from your Gmail account\u2026"},
      {ProviderType::gmail, false, "FFFFTFFFTFFF", "Loading labels from your Gmail account\u2026"},
      {ProviderType::exchangeEws, true, "TFTTFTTTFTFF", "Loading folders from your account\u2026"},
      {ProviderType::exchangeEws, false, "FFTFFTFFFTFF", "Loading folders from your account\u2026"},
  };
  for (const auto& row : rows) {
    // All rows fail on the same lines, so the trace is what tells which row broke.
    SCOPED_TRACE(std::string(rawValue(row.type)) + (row.provider ? " with provider" : " without provider"));
    const auto c = MailRuleCommandService::capabilities(row.type, row.provider);
    EXPECT_EQ(flags(c), row.flags);
    EXPECT_EQ(c.mailboxLoadingMessage, row.loading);
  }
  // Through the registry: an account whose providers were not built yet.
  AccountProviderRegistry registry;
  Account graph;
  graph.providerType = ProviderType::microsoftGraph;
  // The registry is empty, so the result must equal the Graph row without a provider.
  EXPECT_EQ(flags(MailRuleCommandService(registry).capabilities(graph)), "FFTFFTFFTTTT");
}
