// Keeps one dashboard page open in headless Chromium for MINUTES minutes,
// as a household's screen would be.
import { createRequire } from 'node:module';

const require = createRequire(process.env.PW_DIR + '/');
const { chromium } = require('playwright-core');

const minutes = Number(process.env.MINUTES || 10);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const page = await browser.newPage();
await page.goto('http://127.0.0.1:8484/');
await page.waitForTimeout(minutes * 60_000);
await browser.close();
