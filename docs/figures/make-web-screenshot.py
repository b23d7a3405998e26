#!/usr/bin/python3
"""Takes the README's screenshot of the web page: the CASP8 studies
(tests/cli/data/casp8.txt) pooled by REML with HKSJ, Hardy-Weinberg and
leave-one-out, in headless Chromium, the whole page at the given width.

    make-web-screenshot.py PAGE_DIR OUTPUT.png [WIDTH]

PAGE_DIR is the built page (build/web/page). Needs chromium, chromium-driver
and python3-selenium.
"""
import os
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait


def main():
    page, output = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    width = int(sys.argv[3]) if len(sys.argv) > 3 else 1280
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "cli", "data", "casp8.txt")
    with tempfile.TemporaryDirectory() as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--window-size={width},900", f"--user-data-dir={profile}"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.get("file://" + os.path.join(page, "index.html"))
            WebDriverWait(driver, 60).until(lambda d: d.find_element(By.ID, "run").is_enabled())
            driver.find_element(By.ID, "file").send_keys(os.path.abspath(data))
            Select(driver.find_element(By.ID, "tau2")).select_by_value("REML")
            for id_ in ("hksj", "hwe", "leave-one-out"):
                driver.find_element(By.ID, id_).click()
            driver.find_element(By.ID, "run").click()
            WebDriverWait(driver, 60).until(
                lambda d: d.find_element(By.ID, "status").text.startswith("Done"))
            driver.execute_script("return Promise.all([...document.images].map((i) => i.decode()))")
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(width, height + 140)  # the window's frame beyond the page
            driver.save_screenshot(output)
        finally:
            driver.quit()


if __name__ == "__main__":
    main()
