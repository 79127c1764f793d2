#pragma once

#include <QUrl>

// The maker's help pages, opened in the default browser.
namespace helppages {

// Environment variable that replaces the built-in help host ("host" or "host:port").
constexpr char kHelpHostVariable[] = "TARVIX_HELP_HOST";

constexpr char kUserAgreementPath[] = "/help/userserver.html";
constexpr char kPrivacyAgreementPath[] = "/help/privacyAgreement.html";
constexpr char kGuardianshipNoticePath[] = "/help/guardianshipNotice.html";

// "https://" + the help host + path.
QUrl helpPageUrl(const char *path);

// Environment variable that replaces the built-in help-chat host ("host" or "host:port").
constexpr char kHelpChatHostVariable[] = "TARVIX_HELPCHAT_HOST";
// The customer-chat page of the help-chat service, with the maker's account and chat.
QUrl helpChatUrl();

// Hands the page to the desktop; whether a browser opened it is not reported.
void openUserAgreement();
void openPrivacyAgreement();
void openGuardianshipNotice();
void openHelpChat();

} // namespace helppages
