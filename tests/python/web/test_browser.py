"""The page in a real browser: ``mzkit serve`` started as a user starts it,
the system's Chromium driven headless through its own chromedriver (nothing
downloaded), the form filled, the answer checked against the Python API.

Screenshots go to the folder named by MZ_SCREENSHOTS (default: the test's
temporary folder)."""

from __future__ import annotations

import datetime as _dt
import os
import signal
from pathlib import Path

import pytest

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
FIELDS = {"weather": "site.csv", "lat": "45", "sowing": "2024-05-01", "today": "2024-07-15", "years": "2009-2023"}


def no_browser(reason: str):
    """Skip where no browser can be had here; in CI (which installs it) fail."""
    message = f"{reason}: the browser test needs Debian's chromium and chromium-driver and selenium " \
              "(scripts/test.sh installs them)"
    if os.environ.get("CI"):
        pytest.fail(message)
    pytest.skip(message)


@pytest.fixture(scope="module")
def page_url(served, start_serve):
    """The URL printed by ``mzkit serve --port 0`` on the served folder."""
    server, url = start_serve(served)
    yield url
    server.send_signal(signal.SIGINT)
    server.communicate(timeout=30)


@pytest.fixture(scope="module")
def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        no_browser("selenium is not installed")
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            no_browser(f"{program} is missing")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1400,2900", "--lang=en-GB"):
        options.add_argument(argument)
    # The driver and browser given: selenium-manager has nothing to find or download.
    os.environ.setdefault("SE_OFFLINE", "true")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(60)
    yield driver
    driver.quit()


@pytest.fixture(scope="module")
def shots(tmp_path_factory):
    folder = Path(os.environ.get("MZ_SCREENSHOTS") or tmp_path_factory.mktemp("screenshots"))
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def wait(driver, condition, seconds: float = 60):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(driver, seconds).until(lambda d: condition(d))


def fill(driver, **fields) -> None:
    """Set the form's fields as a user leaves them (dates as the date
    inputs hold them, whatever the browser's locale shows)."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    for name, value in fields.items():
        element = driver.find_element(By.ID, name)
        if element.tag_name == "select":
            Select(element).select_by_value(value)
        else:
            driver.execute_script("arguments[0].value = arguments[1]", element, value)


def submit(driver, shown: str) -> None:
    """Submit the form and wait until ``shown`` ("results", "error") is visible."""
    from selenium.webdriver.common.by import By

    driver.execute_script("document.getElementById('results').hidden = true;"
                          "document.getElementById('error').hidden = true;")
    driver.find_element(By.ID, "submit").click()
    wait(driver, lambda d: d.find_element(By.ID, shown).is_displayed()
         and d.find_element(By.ID, "submit").is_enabled())


def column(driver, table: str, name: str) -> list:
    from selenium.webdriver.common.by import By

    return [cell.text for cell in driver.find_elements(By.CSS_SELECTOR, f"#{table} [data-column='{name}']")]


def shown(date, missing: str) -> str:
    """A date as the page writes it ("2 Aug")."""
    import pandas as pd

    date = pd.Timestamp(date)
    return missing if pd.isna(date) else f"{date.day} {date:%b}"


def expected_dates(served, sowing: str):
    import mzkit

    weather, inputs = str(served / "site.csv"), str(served / "early")
    result = mzkit.outlook(weather, inputs, sowing=sowing, today="2024-07-15", years="2009-2023", lat=45)
    first = _dt.date.fromisoformat(sowing)
    table = mzkit.outlook_grid(weather, inputs, sowings=[first + _dt.timedelta(days=7 * k) for k in range(8)],
                               today="2024-07-15", years="2009-2023", lat=45, field="cultivar.p5",
                               values=[630, 705, 780, 855, 930])
    medians = table.pivot("median_maturity")  # rows: sowings, columns: cultivars, as the page lays them out
    return ([shown(d, "\u2013") for d in result.events["p50"]],
            [shown(d, "not mature") for d in medians.to_numpy().ravel()])


def not_blank(path: Path) -> None:
    """A screenshot with a page on it: many colours, and much that is not the background."""
    import numpy as np
    from matplotlib import image

    pixels = image.imread(path)[..., :3]
    background = pixels[-1, -1]
    share = np.mean(np.any(np.abs(pixels - background) > 0.05, axis=-1))
    colours = len(np.unique((pixels * 255).astype(np.uint8).reshape(-1, 3), axis=0))
    assert share > 0.01 and colours > 50, f"{path}: blank ({share:.1%} drawn, {colours} colours)"


def test_the_form_shows_the_outlook_and_table_the_python_api_gives(page_url, browser, served, shots):
    from selenium.webdriver.common.by import By

    browser.get(page_url)
    wait(browser, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#inputs option")) == 2)
    assert [o.text for o in browser.find_elements(By.CSS_SELECTOR, "#inputs option")] == [
        "TEMPERATE GRAIN (TG0001, early)", "LATE GRAIN (TG0002, late)"]
    browser.execute_script("window.notReloaded = true")
    fill(browser, lat="45", weather="site.csv")  # the weather's days shown, its last the default of today
    browser.execute_script("document.getElementById('weather').dispatchEvent(new Event('change'))")
    wait(browser, lambda d: d.find_element(By.ID, "weather-days").text == "days 2009-01-01 to 2024-07-15")
    assert browser.find_element(By.ID, "today").get_attribute("value") == "2024-07-15"
    fill(browser, inputs="early", **FIELDS)
    submit(browser, "results")
    for sowing in ("2024-05-01", "2024-05-22"):  # a new sowing date: a new answer, in the same page
        if sowing != FIELDS["sowing"]:
            fill(browser, sowing=sowing)
            submit(browser, "results")
        events, table = expected_dates(served, sowing)
        assert column(browser, "events", "p50") == events
        assert column(browser, "table", "median_maturity") == table
        assert browser.execute_script("return window.notReloaded") is True
    for chart in ("chart", "table-chart"):
        assert browser.execute_script("return arguments[0].naturalWidth", browser.find_element(By.ID, chart)) > 400
    assert "15 analog years (2009-2023), site.csv" in browser.find_element(By.ID, "summary").text
    assert "/api/outlook.csv?" in browser.find_element(By.ID, "csv").get_attribute("href")
    loaded = browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    assert loaded and all(name.startswith(page_url) or name.startswith("data:") for name in loaded)
    path = shots / "outlook-page.png"
    browser.find_element(By.TAG_NAME, "body").screenshot(str(path))
    not_blank(path)


@pytest.mark.parametrize("weather, words", [
    ("nosuch.csv", "weather 'nosuch.csv': no such file in the served folder"),
    ("../outside/secret.csv", "weather '../outside/secret.csv': leads outside the served folder"),
    ("broken.csv", "broken.csv, line 3, column 'tmax'"),
], ids=["bad-name", "outside", "does-not-read"])
def test_a_refused_file_shows_the_toolkits_message(page_url, browser, shots, weather, words):
    from selenium.webdriver.common.by import By

    if not browser.current_url.startswith(page_url):
        browser.get(page_url)
    wait(browser, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#inputs option")) == 2)
    fill(browser, lat="45", weather="site.csv")  # a listed file chosen first: its days shown
    browser.execute_script("document.getElementById('weather').dispatchEvent(new Event('change'))")
    wait(browser, lambda d: d.find_element(By.ID, "weather-days").text == "days 2009-01-01 to 2024-07-15")
    fill(browser, inputs="early", **{**FIELDS, "weather": weather})
    submit(browser, "error")
    shown = browser.find_element(By.ID, "error").text
    assert words in shown and "Traceback" not in shown
    assert not browser.find_element(By.ID, "results").is_displayed()
    # The hint speaks of the file named now: none for a name the folder does not list.
    hint = lambda d: d.find_element(By.ID, "weather-days").text  # noqa: E731
    if weather == "broken.csv":
        wait(browser, lambda d: "broken.csv, line 3" in hint(d))
    else:
        assert hint(browser) == ""
    if weather == "../outside/secret.csv":
        path = shots / "outlook-error.png"
        browser.save_screenshot(str(path))
        not_blank(path)
