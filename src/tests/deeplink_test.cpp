/*
 * Checks the deep-link layer. convert_link turns a parsed mailto or vantu URL into a PendingLink,
 * a page path plus optional state carrying a compose draft. mailto_args and shell::launch_link
 * pick links out of command-line arguments, and desktop_ready_answer renders queued links as JSON.
 * DeepLinkState queues links and hands all of them out with take_all. convert_text parses text
 * first and fails the current test when it is not a URL at all, so every case row must parse even
 * when conversion should yield nothing.
 */
#include "src/deeplink.hpp"
#include "shell/core/deep_links.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vantu::app {
namespace {

std::optional<PendingLink> convert_text(const std::string& text) {
  auto url = shell::parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  // Returning nothing after a failed parse also makes the caller's comparison fail, unless that
  // row expected no link.
  if (!url) return std::nullopt;
  return convert_link(*url);
}

// A mailto link always opens /mail, with the draft wrapped in the link's state.
PendingLink mail(ComposeDraft draft) {
  return PendingLink{"/mail", PendingLinkState{draft}};
}

struct MailtoCase {
  std::string url;
  ComposeDraft draft;
};

TEST(DeepLinkConvert, MailtoFillsTheDraft) {
  // The draft fields run to, subject, body, cc, bcc. Header names match case-insensitively, even
  // when percent-encoded. A plus stays a plus, and a repeated header keeps its last value. A to
  // header does not replace the address. A value runs from the first '=' to the end of the field.
  // Fields without '=' and empty names are skipped, and the fragment is ignored.
  const MailtoCase cases[] = {
      {"mailto:ann?subject=Hi%20there&CC=bob&body=a+b", {"ann", "Hi there", "a+b", "bob", ""}},
      {"mailto:ann%2Cbob", {"ann,bob", "", "", "", ""}},
      {"mailto:?subject=a&subject=b", {"", "b", "", "", ""}},
      {"mailto:x?subject", {"x", "", "", "", ""}},
      {"mailto:x?to=y", {"x", "", "", "", ""}},
      {"mailto:x?body=1=2", {"x", "", "1=2", "", ""}},
      {"mailto:", {"", "", "", "", ""}},
      {"mailto:x?", {"x", "", "", "", ""}},
      {"mailto:x?&=v&&bcc=z", {"x", "", "", "", "z"}},
      {"mailto:x?cc=a&bcc=b&subject=s&body=t#subject=f", {"x", "s", "t", "a", "b"}},
      {"mailto:x?%53ubject=k%26v", {"x", "k&v", "", "", ""}},
      {"mailto:x?SUBJECT=%zz%4", {"x", "%zz%4", "", "", ""}},
      {"mailto:x?subject=%C3%A9t%C3%A9", {"x", "\xC3\xA9t\xC3\xA9", "", "", ""}},
      {"mailto:x?subject=%FFa",
       {"x",
        "\xEF\xBF\xBD"
        "a",
        "", "", ""}},
      {"MAILTO:Ann@Example.org", {"Ann@Example.org", "", "", "", ""}},
      {"mailto:a%20b?body=line%0D%0Anext", {"a b", "", "line\r\nnext", "", ""}},
  };
  // Malformed escapes such as "%zz%4" are kept literally, and an escape that yields invalid UTF-8
  // becomes the replacement character. The scheme matches in any case, while the address keeps its
  // case.
  for (const MailtoCase& c : cases) {
    EXPECT_EQ(convert_text(c.url), mail(c.draft)) << c.url;
  }
}

TEST(DeepLinkConvert, EverySectionOpens) {
  // Each listed section name maps to "/name" with no state.
  for (std::string_view name : section_names) {
    std::string url = "vantu://open/" + std::string(name);
    EXPECT_EQ(convert_text(url), (PendingLink{"/" + std::string(name), std::nullopt})) << url;
  }
}

TEST(DeepLinkConvert, SectionLinkVariants) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"VANTU://open/mail", "/mail"},
      {"vantu://open/chat?x=1#top", "/chat"},
      {"vantu://user@open:99/files", "/files"},
      {"vantu://open/calendar/", std::nullopt},
      {"vantu://open/calendar/day", std::nullopt},
      {"vantu://open/Calendar", std::nullopt},
      {"vantu://OPEN/calendar", std::nullopt},
      {"vantu://open/", std::nullopt},
      {"vantu://open", std::nullopt},
      {"vantu://other/mail", std::nullopt},
      {"vantu:///mail", std::nullopt},
      {"vantu:mail", std::nullopt},
      {"vantu:/open/mail", std::nullopt},
      {"vantu://open/%6Dail", std::nullopt},
      {"vantu://open/settings", std::nullopt},
      {"vantu://open//mail", std::nullopt},
      {"https://open/mail", std::nullopt},
      {"file:///open/mail", std::nullopt},
  };
  for (const auto& [url, path] : cases) {
    std::optional<PendingLink> expected;
    if (path) expected = PendingLink{*path, std::nullopt};
    EXPECT_EQ(convert_text(url), expected) << url;
  }
}

TEST(DeepLinkArgs, MailtoArgsKeepOnlyMailtoUrlsInOrder) {
  const std::vector<std::string> args = {
      "/usr/bin/vantu-desktop", "mailto:ann", "vantu://open/mail", "--minimized", "not a url",
      "MAILTO:bob?subject=x"};
  std::vector<std::string> hrefs;
  // The program path, other schemes, flags and non-URL text are skipped. The mailto links keep
  // argument order, and serializing lowercases the scheme.
  for (const shell::Url& url : mailto_args(args))
    hrefs.push_back(shell::serialize(url));
  EXPECT_EQ(hrefs, (std::vector<std::string>{"mailto:ann", "mailto:bob?subject=x"}));
  EXPECT_TRUE(mailto_args(std::vector<std::string>{}).empty());
}

TEST(DeepLinkArgs, LaunchLinkOnlyAsTheSingleArgument) {
  const std::vector<std::string> schemes = {"vantu"};
  const std::string exe = "/usr/bin/vantu-desktop";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> href;
  };
  // A link counts only as the single argument after the program path, and only with a listed
  // scheme matched in any case. Any flag, a second link, a lone argument with no program path, or
  // no arguments at all yields nothing.
  const Case cases[] = {
      {{exe, "vantu://open/chat"}, "vantu://open/chat"},
      {{exe, "VANTU://open/chat"}, "vantu://open/chat"},
      {{exe, "--minimized", "vantu://open/chat"}, std::nullopt},
      {{exe, "vantu://open/chat", "vantu://open/mail"}, std::nullopt},
      {{exe, "mailto:ann"}, std::nullopt},
      {{exe, "open/chat"}, std::nullopt},
      {{exe}, std::nullopt},
      {{"vantu://open/chat"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto url = shell::launch_link(c.args, schemes);
    std::optional<std::string> href;
    if (url) href = shell::serialize(*url);
    EXPECT_EQ(href, c.href) << ::testing::PrintToString(c.args);
  }
  // With no schemes listed, no link is recognised.
  EXPECT_FALSE(shell::launch_link(std::vector<std::string>{exe, "vantu://open/chat"},
                                  std::vector<std::string>{})
                   .has_value());
}

TEST(DeepLinkJson, AnswerFormIsCompactAndOrdered) {
  const std::vector<PendingLink> links = {
      mail({"ann", "Hi \"there\"", "a+b", "bob", ""}),
      PendingLink{"/calendar", std::nullopt},
      PendingLink{"/mail", PendingLinkState{std::nullopt}},
  };
  // Each entry is path then state. The compose fields keep the order to, subject, body, cc, bcc,
  // and quotes are escaped. A link without state gives a null state, and a state without a draft
  // gives a null compose.
  EXPECT_EQ(
      desktop_ready_answer(links).dump(),
      R"({"pending":[{"path":"/mail","state":{"compose":{"to":"ann","subject":"Hi \"there\"",)"
      R"("body":"a+b","cc":"bob","bcc":""}}},{"path":"/calendar","state":null},)"
      R"({"path":"/mail","state":{"compose":null}}]})");
  EXPECT_EQ(desktop_ready_answer({}).dump(), R"({"pending":[]})");
}

TEST(DeepLinkState, TakeAllDrainsInArrivalOrder) {
  DeepLinkState state;
  // take_all on an empty queue returns nothing and empties the queue. Links pushed after a drain
  // start a fresh batch.
  EXPECT_TRUE(state.take_all().empty());
  state.push(*convert_text("mailto:ann"));
  state.push(*convert_text("vantu://open/notes"));
  EXPECT_EQ(state.take_all(), (std::vector<PendingLink>{mail({"ann", "", "", "", ""}),
                                                        PendingLink{"/notes", std::nullopt}}));
  EXPECT_TRUE(state.take_all().empty());
  state.push(PendingLink{"/chat", std::nullopt});
  EXPECT_EQ(state.take_all(), (std::vector<PendingLink>{PendingLink{"/chat", std::nullopt}}));
}

TEST(DeepLinkState, ConcurrentPushesAndTakesLoseNothing) {
  DeepLinkState state;
  // Four writers each push 500 paths of the form "/w/i" while the reader keeps draining.
  constexpr int writers = 4;
  constexpr int per_writer = 500;
  // Only the reader thread touches taken_batches until it is joined, and the final batch is added
  // after that.
  std::vector<std::vector<PendingLink>> taken_batches;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      if (auto batch = state.take_all(); !batch.empty()) taken_batches.push_back(std::move(batch));
    }
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < per_writer; ++i) {
        state.push(PendingLink{"/" + std::to_string(w) + "/" + std::to_string(i), std::nullopt});
      }
    });
  }
  for (auto& t : threads)
    t.join();
  done = true;
  reader.join();
  // A last take_all collects links pushed after the reader's final drain.
  taken_batches.push_back(state.take_all());

  // Every link arrives exactly once, and each writer's links keep their order.
  std::vector<int> next(writers, 0);
  for (const auto& batch : taken_batches) {
    for (const PendingLink& link : batch) {
      // The writer index is the single digit after the first slash, which holds while writers
      // stays below ten.
      int w = link.path[1] - '0';
      // Expecting the exact next index per writer catches any duplicate, gap or reordering within
      // that writer.
      ASSERT_EQ(link.path, "/" + std::to_string(w) + "/" + std::to_string(next[w]));
      ++next[w];
    }
  }
  // Each writer's counter reaching 500 shows that none of its links was lost.
  EXPECT_EQ(next, std::vector<int>(writers, per_writer));
}

}  // namespace
}  // namespace vantu::app
