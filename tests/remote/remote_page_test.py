#!/usr/bin/env python3
"""The remote page in a real browser: Debian's chromium, headless, driven by
chromium-driver through python3-selenium, against a board with its API and its remote
control dialog (PageHost). The page is opened at the address read back from the
dialog's QR code, at a phone's 360 x 640, and a second page (a second tab of the same
browser, without the token in its address) watches what the first one does.

Exit status 77 (a skip for CTest), with a line saying why, only where chromium cannot
start. Every wait is for a condition, with a bound.
"""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
BOUND = 15  # seconds any one condition may take


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:
    skip("python3-selenium is not installed (%s)" % error)


class Host:
    """PageHost, spoken to line by line."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.received = b""
        self.said = {}
        while True:
            line = self.line()
            word, _, rest = line.partition(" ")
            if word == "READY":
                break
            if word == "FAILED":
                raise AssertionError("the board did not start: " + rest)
            self.said[word] = rest

    def line(self):
        # Read from the pipe itself: a buffered reader would hide lines from select().
        descriptor = self.process.stdout.fileno()
        while b"\n" not in self.received:
            ready, _, _ = select.select([descriptor], [], [], BOUND)
            if not ready:
                raise AssertionError("the board said nothing for %d s" % BOUND)
            chunk = os.read(descriptor, 65536)
            if not chunk:
                raise AssertionError("the board ended")
            self.received += chunk
        line, _, self.received = self.received.partition(b"\n")
        return line.decode("utf-8")

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.line()

    def status(self):
        answer = self.ask("status")
        assert answer.startswith("STATUS "), answer
        return json.loads(answer[len("STATUS "):])

    def close(self):
        if self.process.poll() is None:
            try:
                self.ask("quit")
            except (AssertionError, BrokenPipeError):
                pass
            try:
                self.process.wait(BOUND)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def qr_url(host):
    """The address in the dialog's QR code, as a phone's camera reads it."""
    url = host.said["URL"]
    zbarimg = shutil.which("zbarimg")
    if zbarimg is None:
        print("note: zbarimg is not installed; the page opens at the address the dialog encoded")
        return url
    read = subprocess.run([zbarimg, "--raw", "-q", host.said["QR"]], capture_output=True,
                          text=True, timeout=BOUND).stdout.strip()
    assert read == url, "the QR code says %r, the dialog %r" % (read, url)
    return read


def start_browser(profile):
    chromium = shutil.which("chromium")
    driver_program = shutil.which("chromedriver")
    if chromium is None or driver_program is None:
        skip("chromium or chromium-driver is not installed")
    options = Options()
    options.binary_location = chromium
    # A phone's screen: 360 x 640 CSS pixels, touch, its own user agent.
    options.add_experimental_option("mobileEmulation", {
        "deviceMetrics": {"width": 360, "height": 640, "pixelRatio": 2.0, "touch": True},
        "userAgent": "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 "
                     "(KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36"})
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=500,800",
                     "--user-data-dir=" + profile, "--no-first-run",
                     "--disable-background-timer-throttling",
                     "--disable-renderer-backgrounding"):
        options.add_argument(argument)
    try:
        return webdriver.Chrome(service=Service(driver_program), options=options)
    except WebDriverException as error:
        skip("chromium cannot start here: " + str(error).splitlines()[0])


class Page:
    """One tab of the browser."""

    def __init__(self, driver, handle):
        self.driver = driver
        self.handle = handle

    def focus(self):
        if self.driver.current_window_handle != self.handle:
            self.driver.switch_to.window(self.handle)
        return self.driver

    def js(self, script, *arguments):
        return self.focus().execute_script(script, *arguments)

    def until(self, what, condition):
        try:
            return WebDriverWait(self.focus(), BOUND, poll_frequency=0.05).until(
                lambda driver: condition())
        except TimeoutException:
            raise AssertionError("not within %d s: %s" % (BOUND, what)) from None

    def buttons(self):
        return self.js("""return [...document.querySelectorAll('#grid .sound')].map(b => ({
            n: Number(b.dataset.button), title: b.querySelector('.title').textContent,
            full: b.title, disabled: b.disabled, playing: b.classList.contains('playing'),
            missing: b.classList.contains('missing'),
            left: b.querySelector('.left').textContent,
            progress: parseFloat(b.querySelector('.progress').style.width) || 0}))""")

    def button(self, n):
        return self.buttons()[n - 1]

    def tap(self, selector):
        self.focus().find_element(By.CSS_SELECTOR, selector).click()

    def pairing_shown(self):
        return self.js("return !document.getElementById('pairing').hidden && "
                       "getComputedStyle(document.getElementById('pairing')).display !== 'none'")


def wait_for(what, condition):
    deadline_driver = WebDriverWait(None, BOUND, poll_frequency=0.05)
    try:
        return deadline_driver.until(lambda _: condition())
    except TimeoutException:
        raise AssertionError("not within %d s: %s" % (BOUND, what)) from None


def seconds(text):
    return float(text.rstrip("s")) if text else -1.0


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: remote_page_test.py <PageHost>")
    scratch = tempfile.mkdtemp(prefix="remote-page-")
    host = Host(sys.argv[1])
    driver = None
    checks = 0
    try:
        url = qr_url(host)
        base, _, fragment = url.partition("#")
        token = fragment[len("t="):]
        assert base.startswith("http://") and len(token) == 32, url
        driver = start_browser(os.path.join(scratch, "profile"))

        # --- The first page, opened from the QR code.
        a = Page(driver, driver.current_window_handle)
        driver.get(url)
        a.until("40 buttons with category 1's titles",
                lambda: len(a.buttons()) == 40 and a.button(1)["title"] == "十秒")
        titles = {b["n"]: b["title"] for b in a.buttons() if not b["disabled"]}
        long_title = "一个特别特别长的音效标题，长到按钮上放不下"
        assert titles == {1: "十秒", 2: "缺文件", 3: "另一个", 40: long_title}, titles
        assert a.button(2)["missing"], "the button whose file is missing is not marked"
        assert all(b["title"] == "" for b in a.buttons() if b["disabled"])
        # A long title is cut short on its button, and whole in its tooltip.
        assert a.button(40)["full"] == long_title
        assert a.js("const t = document.querySelector('[data-button=\"40\"] .title');"
                    "return t.scrollHeight > t.clientHeight + 1"), "the long title is not elided"
        assert a.js("return window.innerWidth") == 360, a.js("return window.innerWidth")
        assert a.js("return document.documentElement.scrollWidth") <= 360, "wider than a phone"
        assert a.js("return document.querySelector('.category.current').dataset.category") == "1"
        # A tap is a click at once: no waiting for a double tap to zoom.
        assert a.js("return getComputedStyle(document.querySelector('[data-button=\"1\"]'))"
                    ".touchAction") == "manipulation"
        checks += 1
        # The token left the address bar and stayed in the browser.
        assert a.js("return location.hash") == "", a.js("return location.href")
        assert "#" not in driver.current_url and token not in driver.current_url
        assert a.js("return localStorage.getItem('cueboardToken')") == token
        assert not a.pairing_shown()
        checks += 1

        # --- A tap plays at once; the mark and the time left follow.
        a.tap('[data-button="1"]')
        wait_for("the board plays button 1",
                 lambda: (host.status().get("playing") or {}).get("button") == 1)
        a.until("button 1 marked", lambda: a.button(1)["playing"])
        first = seconds(a.button(1)["left"])
        assert 5 < first <= 10.1, a.button(1)
        a.until("the time left goes down", lambda: 0 < seconds(a.button(1)["left"]) < first - 0.2)
        a.until("the progress grows", lambda: a.button(1)["progress"] > 1)
        checks += 1

        # --- A second page, without the token in its address, sees the first one's action.
        driver.switch_to.new_window("tab")
        b = Page(driver, driver.current_window_handle)
        driver.get(base)
        b.until("the second page shows button 1 playing",
                lambda: len(b.buttons()) == 40 and b.button(1)["playing"])
        assert not b.pairing_shown()
        checks += 1

        a.tap("#stop")
        wait_for("the board stops", lambda: host.status().get("playing") is None)
        b.until("the second page's mark goes", lambda: not b.button(1)["playing"])
        a.until("the first page's mark goes", lambda: not a.button(1)["playing"])
        checks += 1

        a.tap('.category[data-category="2"]')
        wait_for("the board shows category 2", lambda: host.status()["category"] == 2)
        for page in (a, b):
            page.until("category 2's titles",
                       lambda page=page: {x["n"]: x["title"] for x in page.buttons()
                                          if not x["disabled"]} == {1: "短", 17: "掌声"})
        checks += 1

        a.js("const v = document.getElementById('volume'); v.value = 40;"
             "v.dispatchEvent(new Event('input', {bubbles: true}));"
             "v.dispatchEvent(new Event('change', {bubbles: true}));")
        wait_for("the volume is 40", lambda: host.status()["volume"] == 40)
        b.until("the second page's slider at 40",
                lambda: b.js("return document.getElementById('volume').value") == "40")
        checks += 1

        for switch in ("loop", "overlap"):
            a.tap("#" + switch)
            wait_for(switch + " on", lambda switch=switch: host.status()[switch] is True)
            b.until("the second page's " + switch + " ticked",
                    lambda switch=switch: b.js("return document.getElementById(arguments[0]).checked",
                                               switch))
        checks += 1

        # Several at once, from the second page: the first marks each.
        b.tap('[data-button="17"]')
        b.tap('[data-button="1"]')
        wait_for("two sounds play", lambda: len(host.status()["playingSounds"]) == 2)
        a.until("both marked", lambda: a.button(17)["playing"] and a.button(1)["playing"])
        b.tap('[data-button="17"]')
        a.until("only 17's mark goes", lambda: not a.button(17)["playing"] and a.button(1)["playing"])
        checks += 1

        # --- The board goes and comes back: the pages find it again by themselves.
        assert host.ask("off") == "OFF"
        a.until("the first page says it reconnects",
                lambda: "重新连接" in a.js("return document.getElementById('connection').textContent"))
        assert host.ask("on") == "ON"
        for page in (a, b):
            page.until("the page is back",
                       lambda page=page: page.js("return document.getElementById('connection').hidden"))
        a.tap('[data-button="17"]')
        wait_for("a tap plays again", lambda: any(s["button"] == 17 for s in host.status()["playingSounds"]))
        b.until("the second page follows again", lambda: b.button(17)["playing"])
        checks += 1

        # --- "更换令牌": both pages say how to pair, and nothing else.
        assert host.ask("renew") == "RENEWED"
        for page in (a, b):
            page.until("the pairing line", page.pairing_shown)
            assert page.js("return document.getElementById('grid').hidden")
            assert "二维码" in page.js("return document.getElementById('pairing').textContent")
        checks += 1
        print("%d passed, 0 failed" % checks)
        return 0
    except AssertionError as error:
        print("FAILED after %d checks: %s" % (checks, error))
        try:
            print("the board then: %s" % json.dumps(host.status(), ensure_ascii=False))
        except (AssertionError, BrokenPipeError) as why:
            print("the board then: (no answer: %s)" % why)
        if driver is not None:
            try:
                shot = os.path.join(scratch, "failed.png")
                driver.save_screenshot(shot)
                print("the page as it was: " + shot)
            except WebDriverException:
                pass
        print("%d passed, 1 failed" % checks)
        return 1
    finally:
        if driver is not None:
            driver.quit()
        host.close()


if __name__ == "__main__":
    sys.exit(main())
